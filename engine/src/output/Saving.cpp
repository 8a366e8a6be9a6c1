#include "output/Saving.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace umbraveil {
namespace {

constexpr int kMaxDepth = 64;

std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t combine(std::uint64_t seed, std::uint64_t value)
{
    return mix(seed * 0x9E3779B97F4A7C15ull + value);
}

// Eight bytes at a time in four independent lanes: a stream's bytes are hashed whole, and a
// redacted scan holds megabytes of picture per page, which a byte at a time took longer to hash
// than to draw.
std::uint64_t hash_bytes(const unsigned char* data, std::size_t len)
{
    std::uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                             0x082EFA98EC4E6C89ull};
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, data + i + 8 * std::size_t(k), sizeof word);
            lane[k] = (lane[k] ^ word) * 0x9E3779B97F4A7C15ull;
            lane[k] ^= lane[k] >> 29;
        }
    }
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (; i < len; ++i)
        h = (h ^ data[i]) * 0x100000001B3ull;
    for (const std::uint64_t l : lane)
        h = combine(h, l);
    return mix(h ^ len);
}

// A hash of an object's own value under which every two values that MuPDF's object comparison
// holds equal agree: references by number, dictionaries whatever the order of their entries,
// whole numbers by the 32 bits that comparison looks at. C-style; it cannot fail.
std::uint64_t hash_value(fz_context* ctx, pdf_obj* obj, int depth)
{
    if (depth > kMaxDepth) return 1; // deeper values are told apart by the full comparison
    if (pdf_is_indirect(ctx, obj))
        return combine(2, (std::uint64_t(std::uint32_t(pdf_to_num(ctx, obj))) << 32) |
                              std::uint32_t(pdf_to_gen(ctx, obj)));
    if (!obj || pdf_is_null(ctx, obj)) return 3;
    if (pdf_is_bool(ctx, obj)) return pdf_to_bool(ctx, obj) ? 4 : 5;
    if (pdf_is_int(ctx, obj)) return combine(6, std::uint32_t(pdf_to_int64(ctx, obj)));
    if (pdf_is_real(ctx, obj)) {
        float f = pdf_to_real(ctx, obj);
        if (f == 0) f = 0; // -0 compares equal to 0
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return combine(7, bits);
    }
    if (pdf_is_name(ctx, obj)) {
        const char* name = pdf_to_name(ctx, obj);
        return combine(8, hash_bytes(reinterpret_cast<const unsigned char*>(name), std::strlen(name)));
    }
    if (pdf_is_string(ctx, obj))
        return combine(
            9, hash_bytes(reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, obj)), pdf_to_str_len(ctx, obj)));
    if (pdf_is_array(ctx, obj)) {
        const int n = pdf_array_len(ctx, obj);
        std::uint64_t h = combine(10, std::uint64_t(n));
        for (int i = 0; i < n; ++i)
            h = combine(h, hash_value(ctx, pdf_array_get(ctx, obj, i), depth + 1));
        return h;
    }
    if (pdf_is_dict(ctx, obj)) {
        const int n = pdf_dict_len(ctx, obj);
        std::uint64_t entries = 0;
        for (int i = 0; i < n; ++i)
            entries += mix(combine(hash_value(ctx, pdf_dict_get_key(ctx, obj, i), depth + 1),
                                   hash_value(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1)));
        return combine(combine(11, std::uint64_t(n)), entries);
    }
    return 12;
}

// Appends the number of every object that `obj` refers to directly to `out`. C-style.
void collect_references(fz_context* ctx, pdf_obj* obj, fz_buffer* out, int depth)
{
    if (depth > kMaxDepth) return;
    if (pdf_is_indirect(ctx, obj)) {
        const int num = pdf_to_num(ctx, obj);
        fz_append_data(ctx, out, &num, sizeof num);
    } else if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            collect_references(ctx, pdf_array_get(ctx, obj, i), out, depth + 1);
    } else if (pdf_is_dict(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i)
            collect_references(ctx, pdf_dict_get_val(ctx, obj, i), out, depth + 1);
    }
}

// Points every reference in `obj` to a merged object at the object it was merged into.
// `into[num]` is that object's number, or num itself. C-style.
void redirect_references(fz_context* ctx, pdf_document* doc, pdf_obj* obj, const int* into, int count, int depth)
{
    if (depth > kMaxDepth || pdf_is_indirect(ctx, obj)) return; // objects of their own are redirected on their own
    auto target = [&](pdf_obj* value) {
        if (!pdf_is_indirect(ctx, value)) return 0;
        const int num = pdf_to_num(ctx, value);
        return num > 0 && num < count && into[num] != num ? into[num] : 0;
    };
    if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i) {
            pdf_obj* value = pdf_array_get(ctx, obj, i);
            if (const int num = target(value))
                pdf_array_put_drop(ctx, obj, i, pdf_new_indirect(ctx, doc, num, 0));
            else
                redirect_references(ctx, doc, value, into, count, depth + 1);
        }
    } else if (pdf_is_dict(ctx, obj)) {
        // MuPDF sorts a long dictionary when an entry is put into it; sorted first, replacing a
        // value leaves every entry where it is.
        if (pdf_dict_len(ctx, obj) > 100) pdf_sort_dict(ctx, obj);
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
            pdf_obj* value = pdf_dict_get_val(ctx, obj, i);
            if (const int num = target(value))
                pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i), pdf_new_indirect(ctx, doc, num, 0));
            else
                redirect_references(ctx, doc, value, into, count, depth + 1);
        }
    }
}

// The numbers `obj` refers to.
std::vector<int> references_of(fz_context* ctx, pdf_obj* obj)
{
    mupdf::BufferPtr buf(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 64); }));
    fz_buffer* b = buf.get();
    mupdf::call(ctx, [&] { collect_references(ctx, obj, b, 0); });
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, b, &data);
    std::vector<int> nums(len / sizeof(int));
    if (!nums.empty()) std::memcpy(nums.data(), data, nums.size() * sizeof(int));
    return nums;
}

void write_to_fd(fz_context* ctx, void* state, const void* data, size_t n)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(state));
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = ::write(fd, p, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write the output: %s", std::strerror(errno));
        p += written;
        n -= static_cast<size_t>(written);
    }
}

void seek_fd(fz_context* ctx, void* state, int64_t offset, int whence)
{
    if (::lseek(static_cast<int>(reinterpret_cast<intptr_t>(state)), offset, whence) < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in the output: %s", std::strerror(errno));
}

int64_t tell_fd(fz_context*, void* state)
{
    return ::lseek(static_cast<int>(reinterpret_cast<intptr_t>(state)), 0, SEEK_CUR);
}

// Gives a stream whose /DecodeParms array is shorter than its /Filter array a null for each
// filter without one, which is how every reader takes the missing entries. MuPDF's writer, when it
// drops an ASCII filter from the front of the chain, drops the first entry of /DecodeParms too and
// fails on an empty one, so one such picture would stop the whole file from being saved. C-style.
void mend_filter_parameters(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* filters = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    pdf_obj* params = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
    if (!pdf_is_array(ctx, filters) || !pdf_is_array(ctx, params)) return;
    for (int n = pdf_array_len(ctx, params); n < pdf_array_len(ctx, filters); ++n)
        pdf_array_push(ctx, params, PDF_NULL);
}

// Deflates a stream that is held in memory without a filter. C-style.
void deflate_held_stream(fz_context* ctx, pdf_document* doc, pdf_obj* stream)
{
    if (!pdf_is_stream(ctx, stream) || pdf_dict_get(ctx, stream, PDF_NAME(Filter))) return;
    pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, doc, pdf_to_num(ctx, stream));
    if (!entry->stm_buf) return; // still in the file, where it takes no memory
    std::size_t length = 0;
    unsigned char* data = fz_new_deflated_data_from_buffer(ctx, &length, entry->stm_buf, FZ_DEFLATE_DEFAULT);
    fz_buffer* packed = nullptr;
    fz_try(ctx)
    {
        // Copied out of the deflater's room for the worst case, which is larger than the input.
        packed = fz_new_buffer_from_copied_data(ctx, data, length);
    }
    fz_always(ctx)
    {
        fz_free(ctx, data);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    fz_try(ctx)
    {
        pdf_update_stream(ctx, doc, stream, packed, 1);
        pdf_dict_put(ctx, stream, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, packed);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Whether the writer deflates this stream, which has no filter: it leaves XML metadata readable
// and writes a picture of one bit per pixel as CCITT fax instead. C-style.
bool writer_deflates(fz_context* ctx, pdf_obj* dict, std::size_t length)
{
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(Metadata)) &&
        pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(XML)))
        return false;
    if (pdf_dict_get(ctx, dict, PDF_NAME(Subtype)) != PDF_NAME(Image)) return true;
    const int w = pdf_dict_get_int(ctx, dict, PDF_NAME(Width)), h = pdf_dict_get_int(ctx, dict, PDF_NAME(Height));
    if (static_cast<std::size_t>((w + 7) >> 3) * static_cast<std::size_t>(h) != length) return true;
    if (pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask))) return false;
    pdf_obj* bpc = pdf_dict_get(ctx, dict, PDF_NAME(BitsPerComponent));
    return !pdf_is_int(ctx, bpc) || pdf_to_int(ctx, bpc) != 1 ||
           !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)), PDF_NAME(DeviceGray));
}

// A stream held in memory without a filter, which the writer would deflate.
struct HeldStream {
    int num = 0;
    mupdf::BufferPtr raw;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    std::vector<unsigned char> packed; // empty until deflated, or when deflating failed
};

// Below this, a stream deflates in less time than handing it to another thread takes.
constexpr std::size_t kWorthAnotherCore = 256 * 1024;

std::vector<HeldStream> held_streams_to_deflate(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    std::vector<HeldStream> streams;
    const int count = mupdf::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    for (int num = 1; num < count; ++num) {
        fz_buffer* raw = nullptr;
        try {
            raw = mupdf::call(ctx, [&]() -> fz_buffer* {
                if (!pdf_obj_num_is_stream(ctx, doc, num)) return nullptr;
                pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, doc, num);
                if (!entry->stm_buf) return nullptr; // still in the file, deflated or not as it came
                const std::size_t length = fz_buffer_storage(ctx, entry->stm_buf, nullptr);
                if (length < kWorthAnotherCore) return nullptr;
                pdf_obj* dict = pdf_load_object(ctx, doc, num);
                bool take = false;
                fz_try(ctx)
                {
                    take = !pdf_dict_get(ctx, dict, PDF_NAME(Filter)) && writer_deflates(ctx, dict, length);
                }
                fz_always(ctx)
                {
                    pdf_drop_obj(ctx, dict);
                }
                fz_catch(ctx)
                {
                    fz_rethrow(ctx);
                }
                return take ? fz_keep_buffer(ctx, entry->stm_buf) : nullptr;
            });
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            continue; // the writer meets it on its own
        }
        if (!raw) continue;
        HeldStream& stream = streams.emplace_back();
        stream.num = num;
        stream.raw = mupdf::BufferPtr(ctx, raw);
        unsigned char* data = nullptr;
        stream.length = fz_buffer_storage(ctx, raw, &data);
        stream.data = data;
    }
    return streams;
}

// Deflates the streams as the writer does (zlib's compress(), its default level), on this
// thread and one more. Only zlib runs on the other thread, over bytes that nothing changes
// meanwhile. A stream that cannot be deflated here is left to the writer.
void deflate_on_two_cores(std::vector<HeldStream>& streams)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < streams.size();)
            streams[i].packed = deflated_as_the_writer(streams[i].data, streams[i].length);
    };
    std::thread other;
    try {
        if (streams.size() > 1) other = std::thread(work);
    } catch (const std::system_error&) {
        // No second thread to be had: this one deflates them all.
    }
    work();
    if (other.joinable()) other.join();
}

// The writer deflates every stream held without a filter, one after another, as the last step of
// a run: on a scan, where every redacted page holds a new picture, that is most of the time after
// the last page was read. Deflated here on two cores, with the bytes and dictionary entries the
// writer would give them, the file comes out the same.
void deflate_held_streams(mupdf::Document& document)
{
    std::vector<HeldStream> streams = held_streams_to_deflate(document);
    if (streams.empty()) return;
    deflate_on_two_cores(streams);
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    for (HeldStream& s : streams) {
        if (s.packed.empty()) continue;
        mupdf::BufferPtr packed(ctx, mupdf::call(ctx, [&] {
                                    return fz_new_buffer_from_copied_data(ctx, s.packed.data(), s.packed.size());
                                }));
        std::vector<unsigned char>().swap(s.packed);
        s.raw.reset();
        fz_buffer* bytes = packed.get();
        const int num = s.num;
        mupdf::call(ctx, [&] {
            pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
            fz_try(ctx)
            {
                // /Filter before /Length, in the order the writer adds them to its copy.
                pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
                pdf_update_stream(ctx, doc, ref, bytes, 1);
            }
            fz_always(ctx)
            {
                pdf_drop_obj(ctx, ref);
            }
            fz_catch(ctx)
            {
                fz_rethrow(ctx);
            }
        });
    }
}

} // namespace

std::vector<unsigned char> deflated_as_the_writer(const unsigned char* data, std::size_t length)
{
    std::vector<unsigned char> packed;
    try {
        uLongf size = compressBound(static_cast<uLong>(length));
        packed.resize(size);
        if (compress(packed.data(), &size, data, static_cast<uLong>(length)) != Z_OK) return {};
        packed.resize(size);
        packed.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return {};
    }
    return packed;
}

void deflate_rewritten_content(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return;
    mupdf::call(ctx, [&] {
        pdf_obj* contents = pdf_page_contents(ctx, pp);
        if (pdf_is_array(ctx, contents))
            for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                deflate_held_stream(ctx, pp->doc, pdf_array_get(ctx, contents, i));
        else
            deflate_held_stream(ctx, pp->doc, contents);
    });
}

void mend_stream_dictionaries(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    // An object that cannot be loaded is not written either.
    mupdf::for_each_object(document, [&](int, pdf_obj* ref) {
        mupdf::call(ctx, [&] {
            if (pdf_is_stream(ctx, ref)) mend_filter_parameters(ctx, pdf_resolve_indirect(ctx, ref));
        });
    });
}

MergeStatistics merge_duplicate_objects(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    MergeStatistics stats;
    const int count = mupdf::call(ctx, [&] { return pdf_xref_len(ctx, doc); });

    // The objects in use: those the trailer reaches. An object that cannot be loaded is not in
    // use; a reader sees null in its place.
    std::vector<mupdf::ObjPtr> in_use(static_cast<std::size_t>(count));
    std::vector<int> pending = references_of(ctx, mupdf::call(ctx, [&] { return pdf_trailer(ctx, doc); }));
    while (!pending.empty()) {
        const int num = pending.back();
        pending.pop_back();
        if (num <= 0 || num >= count || in_use[std::size_t(num)]) continue;
        try {
            in_use[std::size_t(num)] =
                mupdf::ObjPtr(ctx, mupdf::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            continue;
        }
        for (int ref : references_of(ctx, in_use[std::size_t(num)].get()))
            pending.push_back(ref);
    }

    // Each object in use, in order of number, is compared only with the earlier ones that share
    // its hash; a stream's hash takes in its stored bytes.
    std::unordered_map<std::uint64_t, std::vector<int>> earlier;
    std::vector<int> into(static_cast<std::size_t>(count));
    for (int num = 0; num < count; ++num)
        into[std::size_t(num)] = num;
    for (int num = 1; num < count; ++num) {
        pdf_obj* obj = in_use[std::size_t(num)].get();
        if (!obj) continue;
        ++stats.objects;
        const std::uint64_t key = mupdf::call(ctx, [&] {
            std::uint64_t h = hash_value(ctx, obj, 0);
            if (pdf_obj_num_is_stream(ctx, doc, num)) {
                fz_buffer* raw = pdf_load_raw_stream_number(ctx, doc, num);
                unsigned char* data = nullptr;
                const std::size_t len = fz_buffer_storage(ctx, raw, &data);
                h = combine(combine(h, 13), hash_bytes(data, len));
                fz_drop_buffer(ctx, raw);
            }
            return h;
        });
        std::vector<int>& same_hash = earlier[key];
        for (int other : same_hash) {
            ++stats.comparisons;
            pdf_obj* b = in_use[std::size_t(other)].get();
            if (mupdf::call(ctx, [&] { return pdf_objcmp_deep(ctx, obj, b); }) == 0) {
                into[std::size_t(num)] = other;
                ++stats.merged;
                break;
            }
        }
        if (into[std::size_t(num)] == num) same_hash.push_back(num);
    }
    if (stats.merged == 0) return stats;

    const int* map = into.data();
    pdf_obj* trailer = mupdf::call(ctx, [&] { return pdf_trailer(ctx, doc); });
    mupdf::call(ctx, [&] { redirect_references(ctx, doc, trailer, map, count, 0); });
    for (int num = 1; num < count; ++num) {
        pdf_obj* obj = in_use[std::size_t(num)].get();
        if (obj && into[std::size_t(num)] == num)
            mupdf::call(ctx, [&] { redirect_references(ctx, doc, obj, map, count, 0); });
    }
    return stats;
}

MergeStatistics save_document(mupdf::Document& document, int fd)
{
    mend_stream_dictionaries(document);
    const MergeStatistics merged = merge_duplicate_objects(document);
    deflate_held_streams(document);
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    mupdf::call(ctx, [&] {
        pdf_write_options options = pdf_default_write_options;
        // Unused objects dropped (the originals of redacted images and content among them) and
        // the rest renumbered; never incremental, so nothing of an older revision survives.
        options.do_incremental = 0;
        options.do_garbage = 2;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        // A file that opened without a password is written without encryption, so the
        // anonymized copy opens anywhere.
        options.do_encrypt = PDF_ENCRYPT_NONE;
        fz_output* out = fz_new_output(ctx, 64 * 1024, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), write_to_fd,
                                       nullptr, nullptr);
        out->seek = seek_fd;
        out->tell = tell_fd;
        fz_try(ctx)
        {
            pdf_write_document(ctx, doc, out, &options);
            fz_close_output(ctx, out);
        }
        fz_always(ctx)
        {
            fz_drop_output(ctx, out);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    });
    return merged;
}

} // namespace umbraveil

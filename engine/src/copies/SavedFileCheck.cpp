#include "copies/SavedFileCheck.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zlib.h>

#include "copies/ObjectText.h"
#include "mupdf/MuPdf.h"
#include "output/PictureMetadata.h"
#include "text/PageText.h"
#include "text/ReadingText.h"

namespace umbraveil {
namespace {

[[noreturn]] void found(const std::string& where)
{
    throw std::runtime_error("the saved file still holds a redacted text in " + where + ", so no output was kept");
}

std::string describe(fz_context* ctx, pdf_obj* obj, int num)
{
    const std::string kind = mupdf::call(ctx, [&] {
        pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
        if (!type) type = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
        return pdf_to_name(ctx, type);
    });
    return "object " + std::to_string(num) + (kind.empty() ? "" : " (/" + kind + ")");
}

// Page entries that play no part in drawing the page, and that the steps after applying may
// change (metadata, timestamps) or that lead back to the page (beads, the page tree).
bool passed_over(fz_context* ctx, pdf_obj* key)
{
    static const char* const skipped[] = {"Parent", "Metadata", "PieceInfo", "LastModified",
                                          "Thumb",  "B",        "AA",        "StructParents"};
    const char* name = pdf_to_name(ctx, key);
    return std::any_of(std::begin(skipped), std::end(skipped),
                       [&](const char* k) { return std::strcmp(name, k) == 0; });
}

// Entries a page takes from the page tree when it has none of its own.
pdf_obj* const kInherited[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};

// Writes objects out by value, each object referred to as the digest of what it holds, so that
// two files holding the same values under other numbers, or one value once instead of twice,
// read the same. Every MuPDF call that can fail runs guarded; direct objects are read by
// accessors that never resolve anything.
class Digester {
public:
    Digester(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}

    std::optional<Sha256Digest> page(pdf_obj* page)
    {
        budget_ = kStreamBudget;
        std::optional<Sha256Digest> digest;
        try {
            digest = walk_page(page);
        } catch (const std::exception&) {
            digest.reset();
        }
        open_.clear(); // after a walk that gave up half way
        return digest;
    }

private:
    std::optional<Sha256Digest> walk_page(pdf_obj* page)
    {
        {
            fz_context* ctx = ctx_;
            pdf_obj* annots = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Annots)); });
            if (mupdf::call(ctx, [&] { return pdf_array_len(ctx, annots); }) > 0) return std::nullopt;
            const int num = pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : 0;
            pdf_obj* dict = mupdf::call(ctx, [&] { return pdf_resolve_indirect(ctx, page); });
            if (!pdf_is_dict(ctx, dict)) return std::nullopt;
            if (num) open_.insert(num);
            std::string out = "P";
            std::vector<std::pair<std::string, std::string>> entries;
            for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, dict, i);
                if (passed_over(ctx, key) || std::any_of(std::begin(kInherited), std::end(kInherited),
                                                         [&](pdf_obj* k) { return pdf_name_eq(ctx, key, k); }))
                    continue;
                std::string value;
                if (!write(pdf_dict_get_val(ctx, dict, i), value)) return std::nullopt;
                entries.emplace_back(pdf_to_name(ctx, key), std::move(value));
            }
            for (pdf_obj* key : kInherited) {
                pdf_obj* value = mupdf::call(ctx, [&] { return pdf_dict_get_inheritable(ctx, dict, key); });
                std::string written;
                if (!write(value, written)) return std::nullopt;
                entries.emplace_back(pdf_to_name(ctx, key), std::move(written));
            }
            std::sort(entries.begin(), entries.end());
            for (const auto& [key, value] : entries)
                out.append(std::to_string(key.size())).append(":").append(key).append(value);
            // Whether a layer's content is drawn is the document's setting, not the page's.
            pdf_obj* layers = mupdf::call(ctx, [&] {
                return pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc_), PDF_NAME(Root)),
                                    PDF_NAME(OCProperties));
            });
            out += "L";
            if (!write(layers, out)) return std::nullopt;
            return sha256_of(out);
        }
    }

    // Stream bytes hashed for one page beyond those hashed for pages before it; a page that
    // needs more (large embedded fonts, pictures) is simply read again.
    static constexpr std::size_t kStreamBudget = std::size_t{1} << 20;

    static void number(std::string& out, long long v)
    {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        out += ';';
    }

    static void bytes(std::string& out, const char* data, std::size_t size)
    {
        number(out, static_cast<long long>(size));
        out.append(data, size);
    }

    bool write(pdf_obj* obj, std::string& out)
    {
        fz_context* ctx = ctx_;
        if (!obj) {
            out += 'n';
        } else if (pdf_is_indirect(ctx, obj)) {
            Sha256Digest d;
            if (!object(pdf_to_num(ctx, obj), d)) return false;
            out += 'R';
            out.append(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size());
        } else if (pdf_is_null(ctx, obj)) {
            out += 'n';
        } else if (pdf_is_bool(ctx, obj)) {
            out += pdf_to_bool(ctx, obj) ? 't' : 'f';
        } else if (pdf_is_int(ctx, obj)) {
            out += 'i';
            number(out, pdf_to_int64(ctx, obj));
        } else if (pdf_is_real(ctx, obj)) {
            const float v = pdf_to_real(ctx, obj);
            char raw[sizeof v];
            std::memcpy(raw, &v, sizeof v);
            out += 'r';
            out.append(raw, sizeof raw);
        } else if (pdf_is_name(ctx, obj)) {
            const char* name = pdf_to_name(ctx, obj);
            out += '/';
            bytes(out, name, std::strlen(name));
        } else if (pdf_is_string(ctx, obj)) {
            out += '(';
            bytes(out, pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj));
        } else if (pdf_is_array(ctx, obj)) {
            const int n = pdf_array_len(ctx, obj);
            out += '[';
            number(out, n);
            for (int i = 0; i < n; ++i)
                if (!write(pdf_array_get(ctx, obj, i), out)) return false;
        } else if (pdf_is_dict(ctx, obj)) {
            const int n = pdf_dict_len(ctx, obj);
            std::vector<std::pair<std::string, std::string>> entries;
            for (int i = 0; i < n; ++i) {
                std::string value;
                if (!write(pdf_dict_get_val(ctx, obj, i), value)) return false;
                entries.emplace_back(pdf_to_name(ctx, pdf_dict_get_key(ctx, obj, i)), std::move(value));
            }
            std::sort(entries.begin(), entries.end());
            out += '<';
            number(out, n);
            for (const auto& [key, value] : entries) {
                bytes(out, key.data(), key.size());
                out += value;
            }
        } else {
            return false; // nothing else is written in a file
        }
        return true;
    }

    bool object(int num, Sha256Digest& digest)
    {
        if (const auto it = done_.find(num); it != done_.end()) {
            digest = it->second;
            return true;
        }
        if (!open_.insert(num).second) return false; // refers back to itself
        fz_context* ctx = ctx_;
        pdf_document* doc = doc_;
        mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        pdf_obj* r = ref.get();
        pdf_obj* resolved = mupdf::call(ctx, [&] { return pdf_resolve_indirect(ctx, r); });
        std::string out = "O";
        if (!write(resolved, out)) return false;
        if (mupdf::call(ctx, [&] { return pdf_is_stream(ctx, r); })) {
            mupdf::BufferPtr raw(ctx, mupdf::call(ctx, [&] { return pdf_load_raw_stream_number(ctx, doc, num); }));
            unsigned char* data = nullptr;
            const std::size_t size = fz_buffer_storage(ctx, raw.get(), &data);
            if (size > budget_) return false;
            budget_ -= size;
            const Sha256Digest stored = sha256_of(std::string_view(reinterpret_cast<const char*>(data), size));
            out += 'S';
            out.append(reinterpret_cast<const char*>(stored.bytes.data()), stored.bytes.size());
        }
        open_.erase(num);
        digest = sha256_of(out);
        done_.emplace(num, digest);
        return true;
    }

    fz_context* ctx_;
    pdf_document* doc_;
    std::unordered_map<int, Sha256Digest> done_;
    std::set<int> open_;
    std::size_t budget_ = kStreamBudget;
};

// Whether the page holds a ligature that reading without FZ_STEXT_PRESERVE_LIGATURES would have
// split into its letters: the one difference that flag makes to a structured-text page.
bool holds_ligature(const fz_stext_page* page)
{
    for (const fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next)
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                if (ch->c >= 0xFB00 && ch->c <= 0xFB4F) return true;
    }
    return false;
}

// A failure found among the objects, with the number of the object it was found in.
struct ObjectFailure {
    int num = INT_MAX;
    std::exception_ptr error;
};

// Searches the objects whose number leaves `share` when divided by `shares`, in order of number,
// up to the first that holds a redacted text.
ObjectFailure check_objects(mupdf::Document& document, const RedactedFinder& finder, const std::set<int>& contents,
                            int share, int shares)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    int at = 0, taken = 0;
    try {
        // Free or broken entries hold nothing a reader could show.
        mupdf::for_each_object_taken(
            document,
            [&](int num) {
                if (num % shares != share) return false;
                // Nothing here changes the file, so what was loaded can go: on a long document
                // the objects would otherwise all be held at once, in each opening.
                if (++taken % 256 == 0) mupdf::call(ctx, [&] { pdf_clear_xref(ctx, doc); });
                at = num;
                return true;
            },
            [&](int num, pdf_obj* loaded) {
                for (const std::string& text : direct_texts(ctx, loaded))
                    if (finder.holds(text)) found(describe(ctx, loaded, num));
                if (!mupdf::call(ctx, [&] { return pdf_is_stream(ctx, loaded); })) return;
                const StreamKind kind = contents.count(num) ? StreamKind::Content : stream_kind(ctx, loaded);
                if (kind == StreamKind::Binary) {
                    // A picture's pixels are no text, but a JPEG file carries comments and metadata.
                    for (const std::string& segment : jpeg_metadata_of(ctx, doc, num))
                        if (finder.holds(segment, RedactedFinder::Layout::AsWritten))
                            found("the picture metadata of " + describe(ctx, loaded, num));
                    return;
                }
                if (kind != StreamKind::Content) {
                    for (const std::string& text : stream_texts(ctx, loaded))
                        if (finder.holds(text, RedactedFinder::Layout::AsWritten))
                            found("the stream of " + describe(ctx, loaded, num));
                    return;
                }
                // Drawing instructions are decoded once for their strings and their inline pictures.
                fz_buffer* decoded = nullptr;
                try {
                    decoded = mupdf::call(ctx, [&] { return pdf_load_stream(ctx, loaded); });
                } catch (const PdfError& e) {
                    if (e.code() == FZ_ERROR_MEMORY) throw;
                    // A stream that breaks off half way still holds the strings before the break.
                    for (const std::string& text : content_texts(ctx, doc, loaded))
                        if (finder.holds(text, RedactedFinder::Layout::AsWritten))
                            found("the stream of " + describe(ctx, loaded, num));
                    return;
                }
                mupdf::BufferPtr content(ctx, decoded);
                for (const std::string& text : content_texts(ctx, doc, decoded))
                    if (finder.holds(text, RedactedFinder::Layout::AsWritten))
                        found("the stream of " + describe(ctx, loaded, num));
                unsigned char* data = nullptr;
                const std::size_t len = fz_buffer_storage(ctx, decoded, &data);
                const std::string_view view(reinterpret_cast<const char*>(data), len);
                for (const std::string& segment : inline_jpeg_metadata(ctx, doc, view))
                    if (finder.holds(segment, RedactedFinder::Layout::AsWritten))
                        found("the metadata of an inline picture in " + describe(ctx, loaded, num));
            },
            [](int) {});
    } catch (...) {
        return {at, std::current_exception()};
    }
    return {};
}

// Whether searching the objects on a second core, in a second opening of the file, saves more
// than that opening costs.
constexpr int kObjectsWorthTwoCores = 64;

} // namespace

PackedText::PackedText(std::string_view text) : size_(text.size())
{
    if (text.empty()) return;
    // The fastest level, with a window and tables sized for a page of text: zlib's defaults
    // would clear more memory for each page than packing its text costs.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 12, 2, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    bytes_.resize(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = bytes_.data();
    z.avail_out = static_cast<uInt>(bytes_.size());
    const int done = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (done != Z_STREAM_END) throw std::bad_alloc();
    bytes_.resize(z.total_out);
    bytes_.shrink_to_fit();
}

std::string PackedText::unpacked() const
{
    std::string text(size_, '\0');
    if (size_ == 0) return text;
    uLongf length = static_cast<uLongf>(size_);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, bytes_.data(), static_cast<uLong>(bytes_.size())) !=
            Z_OK ||
        length != size_)
        throw std::runtime_error("a page's text kept for the saved file's check could not be unpacked");
    return text;
}

std::string checked_page_text(const fz_stext_page* page)
{
    // Read as matching reads a page, so a redacted text drawn in look-alike characters, spread
    // out or out of order is seen as the text it is.
    return join_lines(ReadingText(page).reading_order()).text;
}

std::optional<Sha256Digest> page_digest(fz_context* ctx, pdf_document* doc, pdf_obj* page)
{
    return Digester(ctx, doc).page(page);
}

void keep_known_text(KnownPageTexts& known, fz_context* ctx, pdf_document* doc, int index, pdf_obj* page_obj,
                     const fz_stext_page* page)
{
    if (holds_ligature(page)) return;
    if (const auto digest = page_digest(ctx, doc, page_obj))
        known.pages[index] = {*digest, PackedText(checked_page_text(page))};
}

void keep_unchanged_page_text(KnownPageTexts& known, mupdf::Page& page, const mupdf::TextPage& text)
{
    pdf_page* pp = page.pdf();
    if (!pp) return;
    keep_known_text(known, page.ctx(), pp->doc, page.index(), pp->obj, text.get());
}

std::optional<PackedText> known_page_text(const fz_stext_page* page)
{
    if (holds_ligature(page)) return std::nullopt;
    return PackedText(checked_page_text(page));
}

void keep_unchanged_page_text(KnownPageTexts& known, mupdf::Page& page, PackedText text)
{
    pdf_page* pp = page.pdf();
    if (!pp) return;
    if (const auto digest = page_digest(page.ctx(), pp->doc, pp->obj))
        known.pages[page.index()] = {*digest, std::move(text)};
}

void check_saved_file(const std::string& path, const RedactedFinder& finder, const KnownPageTexts* known)
{
    if (finder.empty()) return;
    mupdf::Context context;
    mupdf::Document document(context, path, mupdf::Document::Kind::Pdf);
    fz_context* ctx = context.get();
    pdf_document* doc = document.pdf();

    // The objects are searched on this thread and one more, each in its own opening of the file,
    // while this one reads the pages first. What is reported is what searching them in order
    // would report: a page before any object, then the object of the lowest number.
    const int objects = mupdf::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    // Which streams are the pages' contents, found once for both: the other opening need not
    // map the pages. Failing to find them is a failure of the objects, reported after the pages.
    std::set<int> contents;
    std::exception_ptr no_contents;
    try {
        contents = page_content_numbers(ctx, doc);
    } catch (...) {
        no_contents = std::current_exception();
    }
    int shares = !no_contents && objects >= kObjectsWorthTwoCores && std::thread::hardware_concurrency() > 1 ? 2 : 1;
    ObjectFailure other;
    std::thread helper;
    if (shares == 2) {
        try {
            helper = std::thread([&] {
                try {
                    mupdf::Context helper_context;
                    mupdf::Document helper_document(helper_context, path, mupdf::Document::Kind::PdfObjects);
                    other = check_objects(helper_document, finder, contents, 1, 2);
                } catch (...) {
                    other = {0, std::current_exception()};
                }
            });
        } catch (const std::system_error&) {
            shares = 1;
        }
    }
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable()) thread.join();
        }
    } joined{helper};

    Digester saved(ctx, doc);
    for (int i = 0, n = document.page_count(); i < n; ++i) {
        const KnownPageText* same = nullptr;
        if (known)
            if (const auto it = known->pages.find(i); it != known->pages.end()) {
                pdf_obj* obj = mupdf::call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, i); });
                if (saved.page(obj) == it->second.page) same = &it->second;
            }
        std::string read;
        if (same) {
            read = same->text.unpacked();
        } else {
            mupdf::Page page(document, i);
            read = checked_page_text(mupdf::whole_page_text(page, 0).get());
        }
        if (finder.holds(read, RedactedFinder::Layout::AsWritten)) found("the text of page " + std::to_string(i + 1));
    }

    if (no_contents) std::rethrow_exception(no_contents);
    const ObjectFailure mine = check_objects(document, finder, contents, 0, shares);
    if (helper.joinable()) helper.join();
    const ObjectFailure& first = other.num < mine.num ? other : mine;
    if (first.error) std::rethrow_exception(first.error);
}

} // namespace umbraveil

/*
 * Cuts the metadata segments out of the JPEG files inside a PDF, or lists them, both for pictures
 * stored as streams and for those written inline in drawing instructions. strip_jpeg_metadata goes
 * through the objects: a JPEG stream is loaded still encoded, cut and stored again, while other
 * streams are searched for inline images only if they hold drawing instructions. For those, the
 * content walker notes byte offsets, and for_each_inline_jpeg turns them into dictionaries and
 * data for the stripping or listing callback. MuPDF raises errors by longjmp, so its throwing
 * calls run inside mupdf::call and keep their results in plain pointers until it returns.
 */
#include "output/PictureMetadata.h"

#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "copies/ObjectText.h"
#include "mupdf/ContentStream.h"
#include "output/JpegSegments.h"

namespace umbraveil {
namespace {

using CompressedPtr = mupdf::Owner<fz_compressed_buffer, fz_drop_compressed_buffer>;

// The JPEG file that a /DCTDecode stream holds, with the filters before it undone; none when the
// stream is no JPEG.
CompressedPtr jpeg_of(fz_context* ctx, pdf_document* doc, int num)
{
    CompressedPtr data(ctx, mupdf::call(ctx, [&] {
                           fz_compressed_buffer* found = nullptr;
                           fz_var(found);
                           pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
                           fz_try(ctx)
                           {
                               pdf_obj* filter = pdf_dict_get(ctx, ref, PDF_NAME(Filter));
                               // Filters are listed in decoding order, so only the last can leave
                               // a JPEG file: [/FlateDecode /DCTDecode] qualifies, and loading it
                               // undoes the Flate step alone.
                               if (pdf_is_array(ctx, filter))
                                   filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
                               if (pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode)) ||
                                   pdf_name_eq(ctx, filter, PDF_NAME(DCT)))
                                   found = pdf_load_compressed_stream(ctx, doc, num, 0);
                           }
                           fz_always(ctx)
                           {
                               pdf_drop_obj(ctx, ref);
                           }
                           fz_catch(ctx)
                           {
                               fz_rethrow(ctx);
                           }
                           return found;
                       }));
    // The filter's name is not enough: the loaded data must be typed as JPEG too, or the buffer is
    // dropped and the caller gets null.
    if (data && data.get()->params.type != FZ_IMAGE_JPEG) return CompressedPtr(ctx, nullptr);
    return data;
}

// Replaces the data of stream `num`: `bytes` as the stream stores them (`encoded`), or decoded.
// A stored JPEG file replaces the filters that wrapped it, keeping the picture's own parameters.
void replace_stream(fz_context* ctx, pdf_document* doc, int num, const std::string& bytes, bool jpeg)
{
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    mupdf::call(ctx, [&] {
        pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
        fz_buffer* buf = nullptr;
        pdf_obj* parms = nullptr;
        // Both are set inside fz_try and read in fz_always; fz_var keeps their values intact
        // across the longjmp of an error.
        fz_var(buf);
        fz_var(parms);
        fz_try(ctx)
        {
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            // The new bytes are the bare JPEG file. If [/FlateDecode /DCTDecode] stayed, a reader
            // would try to inflate them, so the list shrinks to /DCTDecode. A single filter name
            // already fits and is left as it is.
            if (jpeg && pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Filter)))) {
                parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
                // DecodeParms runs parallel to the filters, so its last entry is the one for
                // DCTDecode.
                if (pdf_is_array(ctx, parms)) parms = pdf_array_get(ctx, parms, pdf_array_len(ctx, parms) - 1);
                // The entry belongs to the array that the put below replaces, so it needs a
                // reference of its own, given back in fz_always. A null entry means default
                // parameters, and the key is then deleted.
                parms = pdf_is_dict(ctx, parms) ? pdf_keep_obj(ctx, parms) : nullptr;
                if (parms)
                    pdf_dict_put(ctx, dict, PDF_NAME(DecodeParms), parms);
                else
                    pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
                pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
            }
            buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
            // With 1 the bytes count as already encoded and the filters stay in force; with 0 they
            // are plain content, and MuPDF removes the old filter entries.
            pdf_update_stream(ctx, doc, ref, buf, jpeg ? 1 : 0);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, parms);
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    });
}

// --- inline images ---------------------------------------------------------------------------

struct InlineImage {
    // Half-open byte ranges in the decoded content: the entries between BI and ID, then the image
    // data.
    std::size_t dict_start, dict_end, data_start, data_end;
};

// A plain array from MuPDF's allocator rather than a vector, because it grows inside a callback
// that an error may leave by longjmp, skipping C++ destructors. inline_images frees it.
struct InlineImages {
    content::Visitor visitor; // first, so the callback can find the rest
    InlineImage* images;
    std::size_t count, capacity;
};

void note_inline_image(fz_context* ctx, content::Visitor* v, int64_t dict_start, int64_t dict_end, int64_t data_start,
                       int64_t data_end)
{
    auto* list = reinterpret_cast<InlineImages*>(v);
    if (list->count == list->capacity) {
        const std::size_t capacity = list->capacity ? list->capacity * 2 : 8;
        // When this fails it throws before the assignment, so `images` still points to the old
        // block and can be freed.
        list->images = fz_realloc_array(ctx, list->images, capacity, InlineImage);
        list->capacity = capacity;
    }
    // The walker's offsets are positions in the content, never negative.
    const auto at = [](int64_t offset) { return static_cast<std::size_t>(offset); };
    list->images[list->count++] = InlineImage{at(dict_start), at(dict_end), at(data_start), at(data_end)};
}

bool is_white(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether a BI operator stands anywhere in `content`: most drawing instructions have no inline
// image, and need not be walked.
bool may_hold_inline_image(std::string_view content)
{
    // "BI /W 8" and "BI/W 8" count, "BIG" does not. A match inside a string or image data merely
    // costs a needless walk.
    for (std::size_t at = content.find("BI"); at != std::string_view::npos; at = content.find("BI", at + 2)) {
        const bool starts = at == 0 || is_white(content[at - 1]);
        const bool ends = at + 2 == content.size() || is_white(content[at + 2]) || content[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// The decoded drawing instructions of `stream`, when they hold an inline image at all.
std::optional<std::string> content_with_images(fz_context* ctx, pdf_obj* stream)
{
    fz_buffer* loaded = nullptr;
    try {
        loaded = mupdf::call(ctx, [&] { return pdf_load_stream(ctx, stream); });
    } catch (const PdfError& e) {
        // Running out of memory says nothing about the stream; treating it as undecodable would
        // leave its metadata in place unnoticed.
        if (e.code() == FZ_ERROR_MEMORY) throw;
        return std::nullopt; // what cannot be decoded is drawn by no reader either
    }
    mupdf::BufferPtr buf(ctx, loaded);
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, loaded, &data);
    const std::string_view view(reinterpret_cast<const char*>(data), len);
    if (!may_hold_inline_image(view)) return std::nullopt;
    // A copy, since the view points into a buffer that is dropped on return.
    return std::string(view);
}

std::vector<InlineImage> inline_images(fz_context* ctx, pdf_document* doc, const std::string& content)
{
    InlineImages list{{}, nullptr, 0, 0};
    list.visitor.on_inline_image = note_inline_image;
    try {
        mupdf::call(ctx, [&] {
            // The buffer borrows the bytes of `content` without copying, so the offsets found are
            // positions in that very string, which must outlive the walk.
            fz_buffer* buf = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(content.data()),
                                                            content.size());
            fz_try(ctx)
            {
                content::walk_buffer(ctx, doc, buf, &list.visitor);
            }
            fz_always(ctx)
            {
                fz_drop_buffer(ctx, buf);
            }
            fz_catch(ctx)
            {
                fz_rethrow(ctx);
            }
        });
    } catch (...) {
        // No destructor owns the array, so it is freed here as well as on the normal way out.
        fz_free(ctx, list.images);
        throw;
    }
    std::vector<InlineImage> images(list.images, list.images + list.count);
    fz_free(ctx, list.images);
    return images;
}

// An inline image's dictionary, parsed from the entries between BI and ID; null when they are
// malformed (the image is then drawn by no reader).
mupdf::ObjPtr inline_dict(fz_context* ctx, pdf_document* doc, std::string_view entries)
{
    try {
        return parse_object(ctx, doc, "<<" + std::string(entries) + ">>");
    } catch (const PdfError& e) {
        if (e.code() == FZ_ERROR_MEMORY) throw;
        return mupdf::ObjPtr(ctx, nullptr);
    }
}

// The entries of `dict` written out, without the brackets a dictionary has and an inline image's
// entries do not.
std::string entries_of(fz_context* ctx, pdf_obj* dict)
{
    const std::string text = print_object(ctx, dict);
    // Takes two characters off each end: "<</W 8>>" has 8, and the 4 from position 2 are "/W 8".
    return text.size() >= 4 ? text.substr(2, text.size() - 4) : std::string();
}

// Whether an inline image is a JPEG file as it stands (abbreviated names are the usual ones).
bool is_inline_jpeg(fz_context* ctx, pdf_obj* dict)
{
    return mupdf::call(ctx, [&] {
        pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(F));
        if (!filter) filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
        // A list of one filter means the same as its bare name. With more filters the bytes in the
        // content are not yet a JPEG file, so the list stays an array and matches neither name.
        if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
        return pdf_name_eq(ctx, filter, PDF_NAME(DCT)) || pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode));
    });
}

// Where the data of the image begins: ID is followed by one white space byte, or CR LF.
std::size_t data_start(const std::string& content, const InlineImage& image)
{
    const std::size_t start = image.data_start;
    // If data_start is 40 with CR at 39 and LF at 40, the picture begins at 41. Looking one byte
    // back is within bounds because BI and ID come before the data.
    return start < content.size() && content[start - 1] == '\r' && content[start] == '\n' ? start + 1 : start;
}

// The inline JPEG pictures of `content`, each with its dictionary.
template <typename F> void for_each_inline_jpeg(fz_context* ctx, pdf_document* doc, const std::string& content, F&& f)
{
    for (const InlineImage& image : inline_images(ctx, doc, content)) {
        const std::string_view view(content);
        mupdf::ObjPtr dict = inline_dict(ctx, doc, view.substr(image.dict_start, image.dict_end - image.dict_start));
        if (!dict || !is_inline_jpeg(ctx, dict.get())) continue;
        const std::size_t start = data_start(content, image);
        // Skipping an LF can step past the end of empty data (start 41, end 40), and the length
        // below would then wrap around.
        if (start > image.data_end) continue;
        // The dictionary lives only for this call, and the data is a view into `content`; a
        // callback copies what it wants to keep.
        f(image, dict.get(), start, view.substr(start, image.data_end - start));
    }
}

// The drawing instructions of `stream` with their inline JPEG pictures stripped; none when
// nothing changed. An image whose dictionary states its length gets its new one.
std::optional<std::string> strip_inline_jpegs(fz_context* ctx, pdf_document* doc, pdf_obj* stream)
{
    const std::optional<std::string> content = content_with_images(ctx, stream);
    if (!content) return std::nullopt;
    std::string out;
    // Everything in `content` before this offset has been written to `out`, changed or not. Images
    // arrive in the order of the content, so it only moves forward.
    std::size_t copied = 0;
    for_each_inline_jpeg(
        ctx, doc, *content, [&](const InlineImage& image, pdf_obj* dict, std::size_t start, std::string_view jpeg) {
            const std::optional<std::string> stripped = jpeg_without_metadata(jpeg);
            // `copied` stays put, so the untouched image is carried over by the next append.
            if (!stripped) return;
            if (mupdf::call(ctx, [&] {
                    return pdf_dict_get(ctx, dict, PDF_NAME(L)) || pdf_dict_get(ctx, dict, PDF_NAME(Length));
                })) {
                // Data cut from 5000 bytes to 4200 is written with /L 4200; the old value would
                // send a reader that trusts it past the end of the image.
                const int64_t length = static_cast<int64_t>(stripped->size());
                mupdf::call(ctx, [&] {
                    // Either spelling may be present; dropping one and setting the other leaves a
                    // single length.
                    pdf_dict_del(ctx, dict, PDF_NAME(Length));
                    pdf_dict_put_int(ctx, dict, PDF_NAME(L), length);
                });
                out.append(*content, copied, image.dict_start - copied);
                // The spaces keep the entries apart from BI before them and ID after them, which
                // would otherwise read as "4200ID".
                out += ' ';
                out += entries_of(ctx, dict);
                out += ' ';
                copied = image.dict_end;
            }
            // After a rewritten dictionary this copies just ID and its white space; otherwise it
            // copies all since the last changed image, dictionary included.
            out.append(*content, copied, start - copied);
            out += *stripped;
            // Copying resumes at the old end of the data, so EI and what precedes it come from the
            // original content.
            copied = image.data_end;
        });
    // A changed image moves `copied` past its data, which is never at offset 0, so 0 means that
    // none was changed.
    if (copied == 0) return std::nullopt;
    out.append(*content, copied, std::string::npos);
    return out;
}

} // namespace

std::vector<std::string> jpeg_metadata_of(fz_context* ctx, pdf_document* doc, int num)
{
    CompressedPtr data = jpeg_of(ctx, doc, num);
    if (!data) return {};
    unsigned char* bytes = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, data.get()->buffer, &bytes);
    std::vector<std::string> texts;
    // The segments are views into the loaded buffer and are copied before it is dropped.
    for (std::string_view segment : jpeg_metadata(std::string_view(reinterpret_cast<const char*>(bytes), len)))
        texts.emplace_back(segment);
    return texts;
}

std::vector<std::string> inline_jpeg_metadata(fz_context* ctx, pdf_document* doc, std::string_view content)
{
    std::vector<std::string> texts;
    if (!may_hold_inline_image(content)) return texts;
    // The temporary string lasts until the whole call returns, so the views handed to the callback
    // stay valid.
    for_each_inline_jpeg(ctx, doc, std::string(content),
                         [&](const InlineImage&, pdf_obj*, std::size_t, std::string_view jpeg) {
                             for (std::string_view segment : jpeg_metadata(jpeg))
                                 texts.emplace_back(segment);
                         });
    return texts;
}

void strip_jpeg_metadata(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    // A page's content stream has no entry in its dictionary that says what it is, so these are
    // recognised by their object numbers, gathered from the pages.
    const std::set<int> page_contents = page_content_numbers(ctx, doc);
    const int count = mupdf::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    // Object 0 heads the list of free objects and is never a stream. Streams are replaced under
    // their own numbers, so the count holds throughout.
    for (int num = 1; num < count; ++num) {
        if (!mupdf::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num); })) continue;
        if (CompressedPtr data = jpeg_of(ctx, doc, num)) {
            unsigned char* bytes = nullptr;
            const std::size_t len = fz_buffer_storage(ctx, data.get()->buffer, &bytes);
            if (const std::optional<std::string> stripped =
                    jpeg_without_metadata(std::string_view(reinterpret_cast<const char*>(bytes), len)))
                replace_stream(ctx, doc, num, *stripped, true);
            // A JPEG stream holds no drawing instructions, so the search for inline images is
            // skipped even when nothing was cut.
            continue;
        }
        mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        if (!page_contents.count(num) && stream_kind(ctx, ref.get()) != StreamKind::Content) continue;
        if (const std::optional<std::string> stripped = strip_inline_jpegs(ctx, doc, ref.get()))
            replace_stream(ctx, doc, num, *stripped, false);
    }
}

} // namespace umbraveil

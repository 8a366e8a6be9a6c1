#include "copies/SavedFileCheck.h"

#include <stdexcept>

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

} // namespace

void check_saved_file(const std::string& path, const RedactedFinder& finder)
{
    if (finder.empty()) return;
    mupdf::Context context;
    mupdf::Document document(context, path, mupdf::Document::Kind::Pdf);
    fz_context* ctx = context.get();
    pdf_document* doc = document.pdf();

    for (int i = 0, n = document.page_count(); i < n; ++i) {
        mupdf::Page page(document, i);
        // Read as matching reads a page, so a redacted text drawn in look-alike characters, spread
        // out or out of order is seen as the text it is.
        const mupdf::TextPage page_text = mupdf::whole_page_text(page, 0);
        const std::string text = join_lines(ReadingText(page_text.get()).reading_order()).text;
        if (finder.holds(text, RedactedFinder::Layout::AsWritten)) found("the text of page " + std::to_string(i + 1));
    }

    const std::set<int> contents = page_content_numbers(ctx, doc);
    const int count = mupdf::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    for (int num = 1; num < count; ++num) {
        // Streams are known to MuPDF by reference only.
        mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        pdf_obj* loaded = ref.get();
        try {
            mupdf::call(ctx, [&] { pdf_resolve_indirect(ctx, loaded); });
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            continue; // free or broken entries hold nothing a reader could show
        }
        for (const std::string& text : direct_texts(ctx, loaded))
            if (finder.holds(text)) found(describe(ctx, loaded, num));
        if (!mupdf::call(ctx, [&] { return pdf_is_stream(ctx, loaded); })) continue;
        const StreamKind kind = contents.count(num) ? StreamKind::Content : stream_kind(ctx, loaded);
        if (kind == StreamKind::Binary) {
            // A picture's pixels are no text, but a JPEG file carries comments and metadata.
            for (const std::string& segment : jpeg_metadata_of(ctx, doc, num))
                if (finder.holds(segment, RedactedFinder::Layout::AsWritten))
                    found("the picture metadata of " + describe(ctx, loaded, num));
            continue;
        }
        const std::vector<std::string> texts =
            kind == StreamKind::Content ? content_texts(ctx, doc, loaded) : stream_texts(ctx, loaded);
        for (const std::string& text : texts)
            if (finder.holds(text, RedactedFinder::Layout::AsWritten))
                found("the stream of " + describe(ctx, loaded, num));
        if (kind != StreamKind::Content) continue;
        for (const std::string& segment : inline_jpeg_metadata(ctx, doc, loaded))
            if (finder.holds(segment, RedactedFinder::Layout::AsWritten))
                found("the metadata of an inline picture in " + describe(ctx, loaded, num));
    }
}

} // namespace umbraveil

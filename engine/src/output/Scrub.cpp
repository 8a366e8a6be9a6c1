// Clearing what a document says about itself: information entries, XMP metadata, attached and
// embedded files, page thumbnails, the metadata inside JPEG pictures.
#include "output/Scrub.h"

#include <iterator>
#include <string>

#include "mupdf/MuPdf.h"
#include "output/PictureMetadata.h"
#include "output/Scrub.h"

namespace umbraveil {
namespace {

void clear_information(fz_context* ctx, pdf_document* doc)
{
    // Every entry goes, the nine standard ones (Title, Author, Subject, Keywords, Creator,
    // Producer, CreationDate, ModDate, Trapped) and any custom ones, since any of them can name a
    // person; an absent entry reads as empty to every reader.
    pdf_dict_del(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
}

void remove_attached_files(fz_context* ctx, pdf_document* doc)
{
    for (int p = 0, pages = pdf_count_pages(ctx, doc); p < pages; ++p) {
        pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, p), PDF_NAME(Annots));
        for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(FileAttachment)))
                pdf_array_delete(ctx, annots, i);
        }
    }
}

// Comments name who wrote them and when (/T, /M, /CreationDate): personal data the log line
// promises to clear. A widget's /T is its field's name, which the form needs, so widgets keep it.
void clear_comment_authors(fz_context* ctx, pdf_document* doc)
{
    for (int p = 0, pages = pdf_count_pages(ctx, doc); p < pages; ++p) {
        pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, p), PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            if (!pdf_is_dict(ctx, annot)) continue;
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                pdf_dict_del(ctx, annot, PDF_NAME(T));
            pdf_dict_del(ctx, annot, PDF_NAME(M));
            pdf_dict_del(ctx, annot, PDF_NAME(CreationDate));
        }
    }
}

void remove_embedded_files(fz_context* ctx, pdf_document* doc)
{
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
    if (pdf_is_dict(ctx, names)) pdf_dict_del(ctx, names, PDF_NAME(EmbeddedFiles));
    // Associated files (PDF 2.0) are embedded files too.
    pdf_dict_dels(ctx, root, "AF");
}

void clear_object_metadata(fz_context* ctx, pdf_document* doc, int num)
{
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx)
    {
        obj = pdf_load_object(ctx, doc, num);
        if (pdf_is_dict(ctx, obj)) {
            pdf_dict_del(ctx, obj, PDF_NAME(Metadata));
            pdf_dict_dels(ctx, obj, "PieceInfo");
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) {} // a broken object carries nothing we could clear
}

void remove_xmp_metadata(fz_context* ctx, pdf_document* doc)
{
    // Catalog, pages, images, fonts: any dictionary may carry an XMP stream of its own.
    for (int num = 1, n = pdf_xref_len(ctx, doc); num < n; ++num)
        clear_object_metadata(ctx, doc, num);
}

// A thumbnail is a small picture of the page as it was before anything was blacked out.
void remove_thumbnails(fz_context* ctx, pdf_document* doc)
{
    for (int p = 0, pages = pdf_count_pages(ctx, doc); p < pages; ++p)
        pdf_dict_dels(ctx, pdf_lookup_page_obj(ctx, doc, p), "Thumb");
}

} // namespace

void run_scrub_steps(mupdf::Document& document, const ScrubStep* steps, std::size_t count)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    for (const ScrubStep* step = steps; step != steps + count; ++step) {
        try {
            mupdf::call(ctx, [&] { step->action(ctx, doc); });
        } catch (const PdfError& e) {
            throw PdfError(e.code(), std::string("could not clear ") + step->what + ": " + e.what());
        }
    }
}

void scrub_metadata(mupdf::Document& document)
{
    // Each step is a promise of the log line that follows, so a step that fails fails the file
    // rather than being passed over. Content streams are cleaned when the document is saved (the
    // clean write option), which runs the same filter over every page; cleaning them here as
    // well would only double the work.
    static constexpr ScrubStep steps[] = {
        {clear_information, "the document information"},
        {remove_attached_files, "the files attached to comments"},
        {remove_embedded_files, "the embedded files"},
        {remove_xmp_metadata, "the XMP metadata"},
        {clear_comment_authors, "the authors and dates of comments"},
        {remove_thumbnails, "the page thumbnails"},
    };
    run_scrub_steps(document, steps, std::size(steps));
    try {
        strip_jpeg_metadata(document);
    } catch (const PdfError& e) {
        throw PdfError(e.code(), std::string("could not clear the metadata of the pictures: ") + e.what());
    }
}

} // namespace umbraveil

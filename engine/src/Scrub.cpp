// Clearing what a document says about itself: information entries, XMP metadata, attached and
// embedded files.
#include "MuPdf.h"
#include "umbraveil/RedactionEngine.h"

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

void remove_embedded_files(fz_context* ctx, pdf_document* doc)
{
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_dict_del(ctx, pdf_dict_get(ctx, root, PDF_NAME(Names)), PDF_NAME(EmbeddedFiles));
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

} // namespace

void RedactionEngine::_scrub_metadata(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    // A failure here ends the run: clearing the information entries is a promise to the user.
    mupdf::call(ctx, [&] { clear_information(ctx, doc); });

    // The rest is best effort, each action on its own so one failing leaves the others done.
    // Content streams are cleaned when the document is saved (the clean write option), which runs
    // the same filter over every page; cleaning them here as well would only double the work.
    for (void (*action)(fz_context*, pdf_document*) :
         {remove_attached_files, remove_embedded_files, remove_xmp_metadata}) {
        try {
            mupdf::call(ctx, [&] { action(ctx, doc); });
        } catch (const std::exception&) {
        }
    }
}

} // namespace umbraveil

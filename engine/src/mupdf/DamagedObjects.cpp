#include "mupdf/DamagedObjects.h"

namespace umbraveil {

void settle_damaged_objects(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    if (!doc) return;
    // The table can grow while this runs, when MuPDF rebuilds it.
    for (int num = 1; num < mupdf::call(
                                ctx, [&] { return pdf_xref_len(ctx, doc); });
         ++num) {
        try {
            mupdf::call(ctx, [&] { pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num)); });
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            mupdf::call(ctx, [&] { pdf_delete_object(ctx, doc, num); });
        }
    }
}

} // namespace umbraveil

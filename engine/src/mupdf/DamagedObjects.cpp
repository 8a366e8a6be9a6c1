/*
 * Visits each object for the sake of loading it, so the first callback is empty and the second
 * deletes what failed.
 */
#include "mupdf/DamagedObjects.h"

namespace umbraveil {

bool settle_damaged_objects(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    bool settled = false;
    mupdf::for_each_object(
        document, [](int, pdf_obj*) {},
        [&](int num) {
            mupdf::call(ctx, [&] { pdf_delete_object(ctx, doc, num); });
            settled = true;
        });
    // A rebuild can succeed without any deletion, which `settled` alone would miss.
    return settled || doc->repair_attempted;
}

} // namespace umbraveil

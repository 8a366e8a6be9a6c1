#include "mupdf/DamagedObjects.h"

namespace umbraveil {

void settle_damaged_objects(mupdf::Document& document)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    mupdf::for_each_object(
        document, [](int, pdf_obj*) {}, [&](int num) { mupdf::call(ctx, [&] { pdf_delete_object(ctx, doc, num); }); });
}

} // namespace umbraveil

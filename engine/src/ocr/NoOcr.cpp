// A build without Tesseract: every way into OCR says so, and the run reports it as it reports
// missing language data.
#include "ocr/OcrTextPage.h"

namespace umbraveil {

bool ocr_compiled_in()
{
    return false;
}

namespace {
[[noreturn]] void no_ocr()
{
    throw OcrEngineError("this build of Umbraveil was made without OCR support");
}
} // namespace

struct RecognisedPage {};

void RecognisedPageDeleter::operator()(RecognisedPage* page) const
{
    delete page;
}

RecognisedPagePtr nothing_recognised()
{
    return RecognisedPagePtr(new RecognisedPage{});
}

struct OcrReader::Impl {};

OcrReader::OcrReader(const std::string&, const std::string&)
{
    no_ocr();
}

OcrReader::~OcrReader() = default;

RecognisedPagePtr OcrReader::read(const OcrImage&)
{
    no_ocr();
}

OcrImage render_for_ocr(mupdf::Page&)
{
    no_ocr();
}

mupdf::TextPage ocr_text_page(fz_context*, const OcrImage&, const RecognisedPage&)
{
    no_ocr();
}

mupdf::TextPage pieces_text_page(fz_context*, fz_rect, const std::vector<OcrImage>&,
                                 const std::vector<const RecognisedPage*>&)
{
    no_ocr();
}

mupdf::TextPage build_ocr_text_page(mupdf::Page&, const std::string&, const std::string&)
{
    no_ocr();
}

} // namespace umbraveil

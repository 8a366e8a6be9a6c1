// Reading a drawn page with Tesseract: one instance per thread, its language data loaded once.
#include <cstdlib>
#include <memory>
#include <utility>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#ifdef UMBRAVEIL_HAVE_OPENMP
#include <omp.h>
#endif

#include "ocr/OcrTextPage.h"
#include "ocr/RecognisedPage.h"

namespace umbraveil {
namespace {

// Tesseract's parallel loops ask for their thread counts explicitly, so neither
// omp_set_num_threads nor OMP_THREAD_LIMIT set after start-up changes them. Allowing no active
// parallel level does: every region then runs on the calling thread. On the two-core machines
// we measured, the threads spin far more than they help (a dense page ran about three times
// slower), so one thread is the default; a user who sets OMP_THREAD_LIMIT keeps control.
void limit_tesseract_threads()
{
#ifdef UMBRAVEIL_HAVE_OPENMP
    if (std::getenv("OMP_THREAD_LIMIT") == nullptr) omp_set_max_active_levels(0);
#endif
}

// Reads the pixels with a Tesseract instance whose language data is loaded.
RecognisedPage recognise(tesseract::TessBaseAPI& api, const OcrImage& image)
{
    limit_tesseract_threads();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image.samples.data(), image.width, image.height, image.components, image.stride);
    api.SetSourceResolution(kOcrDpi);
    if (api.Recognize(nullptr) != 0) throw OcrEngineError("Tesseract could not recognise the page");

    RecognisedPage out;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return out;
    it->Begin();
    constexpr auto kSymbol = tesseract::RIL_SYMBOL;
    // A symbol without box or text is left out; the word, line or block it began then begins
    // with the next one.
    bool block_pending = true, line_pending = true, word_pending = true;
    do {
        // Only a word can begin a line and only a line a block, so the wider levels are asked
        // about at the starts of narrower ones alone: asking about a line or a block copies and
        // walks the iterator, and asked at every symbol they cost a fiftieth of the page's recognition.
        const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
        const bool line_start = word_start && it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        const bool block_start = line_start && it->IsAtBeginningOf(tesseract::RIL_BLOCK);
        block_pending = block_pending || block_start;
        line_pending = line_pending || block_pending || line_start;
        word_pending = word_pending || line_pending || word_start;
        if (it->Empty(kSymbol)) continue;
        Symbol s{};
        if (!it->BoundingBox(kSymbol, &s.left, &s.top, &s.right, &s.bottom)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
        if (!text || !*text.get()) continue;
        s.text = text.get();
        s.new_block = std::exchange(block_pending, false);
        s.new_line = std::exchange(line_pending, false);
        s.new_word = std::exchange(word_pending, false);
        if (s.new_line) {
            LineInfo line{};
            line.top = s.top;
            line.bottom = s.bottom;
            int l, t, r, b;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) {
                line.top = t;
                line.bottom = b;
            }
            line.has_baseline = it->Baseline(tesseract::RIL_TEXTLINE, &line.bx1, &line.by1, &line.bx2, &line.by2);
            out.lines.push_back(line);
        }
        if (s.new_word) {
            WordInfo word{s.left, s.right};
            int t, b;
            if (!it->BoundingBox(tesseract::RIL_WORD, &word.left, &t, &word.right, &b)) word = {s.left, s.right};
            out.words.push_back(word);
        }
        out.symbols.push_back(std::move(s));
    } while (it->Next(kSymbol));
    it.reset();
    api.Clear(); // the page's results go; the language data stays for the next page
    return out;
}

} // namespace

bool ocr_compiled_in()
{
    return true;
}

void RecognisedPageDeleter::operator()(RecognisedPage* page) const
{
    delete page;
}

RecognisedPagePtr nothing_recognised()
{
    return RecognisedPagePtr(new RecognisedPage{});
}

struct OcrReader::Impl {
    tesseract::TessBaseAPI api;
};

OcrReader::OcrReader(const std::string& languages, const std::string& tessdata_dir) : impl_(std::make_unique<Impl>())
{
    // Tesseract reports on stderr; our callers report failures in their own words.
    impl_->api.SetVariable("debug_file", "/dev/null");
    if (impl_->api.Init(tessdata_dir.c_str(), languages.c_str()) != 0)
        throw OcrEngineError("Tesseract could not load language '" + languages + "' from " + tessdata_dir);
}

OcrReader::~OcrReader() = default;

RecognisedPagePtr OcrReader::read(const OcrImage& image)
{
    if (image.samples.empty()) return nothing_recognised();
    return RecognisedPagePtr(new RecognisedPage(recognise(impl_->api, image)));
}

} // namespace umbraveil

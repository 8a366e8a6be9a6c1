// Reading a drawn page with Tesseract: one instance per thread, its language data loaded once.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// How well a reading went, to tell a page read the right way up from one read turned.
struct Reading {
    RecognisedPage page;
    // Symbols in words that Tesseract is fairly sure of, on lines that run across the picture:
    // Tesseract reads a line that runs down it too, but its boxes then lie across the letters.
    std::size_t confident = 0;
    // Too few words made sense: the page may lie turned.
    bool doubtful() const { return page.symbols.empty() || confident * 10 < page.symbols.size() * 7; }
};

// Word confidence, 0 to 100, at which a word is taken to have been read rather than guessed.
constexpr float kConfidentWord = 60;

// Reads the pixels with a Tesseract instance whose language data is loaded.
Reading recognise(tesseract::TessBaseAPI& api, const OcrImage& image)
{
    limit_tesseract_threads();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image.samples.data(), image.width, image.height, image.components, image.stride);
    api.SetSourceResolution(kOcrDpi);
    if (api.Recognize(nullptr) != 0) throw OcrEngineError("Tesseract could not recognise the page");

    Reading reading;
    RecognisedPage& out = reading.page;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return reading;
    it->Begin();
    constexpr auto kSymbol = tesseract::RIL_SYMBOL;
    // A symbol without box or text is left out; the word, line or block it began then begins
    // with the next one.
    bool block_pending = true, line_pending = true, word_pending = true;
    bool word_confident = false, line_sideways = false;
    do {
        // Only a word can begin a line and only a line a block, so the wider levels are asked
        // about at the starts of narrower ones alone: asking about a line or a block copies and
        // walks the iterator, and asked at every symbol they cost a fiftieth of the page's recognition.
        const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
        const bool line_start = word_start && it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        const bool block_start = line_start && it->IsAtBeginningOf(tesseract::RIL_BLOCK);
        if (word_start) word_confident = it->Confidence(tesseract::RIL_WORD) >= kConfidentWord;
        if (line_start) {
            int l, t, r, b;
            line_sideways = it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) && b - t > r - l;
        }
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
        reading.confident += word_confident && !line_sideways ? 1 : 0;
    } while (it->Next(kSymbol));
    it.reset();
    api.Clear(); // the page's results go; the language data stays for the next page
    return reading;
}

// The picture turned clockwise by `quarter_turns` quarter turns.
OcrImage turned(const OcrImage& image, int quarter_turns)
{
    OcrImage out = image;
    const int w = image.width, h = image.height, n = image.components;
    const bool across = quarter_turns % 2 == 1;
    out.width = across ? h : w;
    out.height = across ? w : h;
    out.stride = out.width * n;
    out.samples.assign(std::size_t(out.stride) * std::size_t(out.height), 0);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // The pixel of the drawn picture that lands at (x, y).
            int sx = x, sy = y;
            switch (quarter_turns) {
            case 1:
                sx = y, sy = h - 1 - x;
                break;
            case 2:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 3:
                sx = w - 1 - y, sy = x;
                break;
            default:
                break;
            }
            const unsigned char* from =
                &image.samples[std::size_t(sy) * std::size_t(image.stride) + std::size_t(sx) * std::size_t(n)];
            std::copy(from, from + n,
                      &out.samples[std::size_t(y) * std::size_t(out.stride) + std::size_t(x) * std::size_t(n)]);
        }
    }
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
    std::string tessdata_dir;
    // Orientation detection, loaded when a page first reads poorly; null when its data is missing.
    std::unique_ptr<tesseract::TessBaseAPI> orientation;
    bool orientation_tried = false;

    // The quarter turns clockwise that may set the page upright, likeliest first: the one that
    // orientation detection finds, or, without its data, every one.
    std::vector<int> turns_to_try(const OcrImage& image)
    {
        if (!orientation_tried) {
            orientation_tried = true;
            auto osd = std::make_unique<tesseract::TessBaseAPI>();
            osd->SetVariable("debug_file", "/dev/null");
            if (osd->Init(tessdata_dir.c_str(), "osd") == 0) orientation = std::move(osd);
        }
        if (!orientation) return {1, 2, 3};
        orientation->SetPageSegMode(tesseract::PSM_OSD_ONLY);
        orientation->SetImage(image.samples.data(), image.width, image.height, image.components, image.stride);
        orientation->SetSourceResolution(kOcrDpi);
        int degrees = 0;
        float confidence = 0;
        const bool found = orientation->DetectOrientationScript(&degrees, &confidence, nullptr, nullptr);
        orientation->Clear();
        // The picture lies turned clockwise by `degrees`; turning it on by the rest of a full
        // turn sets it upright.
        const int turns = (4 - degrees / 90 % 4) % 4;
        if (!found || turns == 0) return {};
        return {turns};
    }
};

OcrReader::OcrReader(const std::string& languages, const std::string& tessdata_dir) : impl_(std::make_unique<Impl>())
{
    impl_->tessdata_dir = tessdata_dir;
    // Tesseract reports on stderr; our callers report failures in their own words.
    impl_->api.SetVariable("debug_file", "/dev/null");
    if (impl_->api.Init(tessdata_dir.c_str(), languages.c_str()) != 0)
        throw OcrEngineError("Tesseract could not load language '" + languages + "' from " + tessdata_dir);
}

OcrReader::~OcrReader() = default;

RecognisedPagePtr OcrReader::read(const OcrImage& image)
{
    if (image.samples.empty()) return nothing_recognised();
    Reading best = recognise(impl_->api, image);
    best.page.width = image.width;
    best.page.height = image.height;
    // Pages come from feeders and phones upside down or on their side. An upright page that reads
    // well costs nothing more; one that reads poorly is asked which way up it lies, and read
    // again that way round when that makes more sense of it.
    if (image.any_orientation && best.doubtful()) {
        for (int turns : impl_->turns_to_try(image)) {
            Reading again = recognise(impl_->api, turned(image, turns));
            if (again.confident <= best.confident) continue;
            again.page.quarter_turns = turns;
            again.page.width = image.width;
            again.page.height = image.height;
            best = std::move(again);
        }
    }
    return RecognisedPagePtr(new RecognisedPage(std::move(best.page)));
}

} // namespace umbraveil

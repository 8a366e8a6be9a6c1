#include "ocr/OcrReadAhead.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ocr/OcrTextPage.h"
#include "ocr/UnexplainedInk.h"
#include "text/PageText.h"
#include "umbraveil/Sha256.h"

namespace umbraveil {

// A page read before it was asked for: its own text, and for a scan the pixels on their way
// through a worker. A failure waits here for the page's turn.
struct OcrReadAhead::Ahead {
    int index = -1;
    PageText text;
    bool scanned = false;
    bool ink = false; // a page read by its own text, with ink that OCR reads besides
    std::exception_ptr error;
    // Where each piece's pixels lay (the pixels themselves went to a worker), and what was read
    // there: one piece for a scan, one for each tile of ink on a typed page.
    std::vector<OcrImage> geometry;
    std::vector<std::shared_future<RecognisedPagePtr>> recognised;
    std::vector<std::size_t> pixels; // of each piece, while a worker may still hold them
};

namespace {

// Where a drawn page's pixels lay, without the pixels, which go to a worker: copied whole, they
// were a page's worth of memory written only to be freed.
OcrImage without_pixels(const OcrImage& image)
{
    OcrImage geometry;
    geometry.width = image.width;
    geometry.height = image.height;
    geometry.components = image.components;
    geometry.stride = image.stride;
    geometry.x = image.x;
    geometry.y = image.y;
    geometry.bounds = image.bounds;
    geometry.dpi = image.dpi;
    geometry.keep = image.keep;
    return geometry;
}

// What identifies a piece's pixels: their digest with the sizes they were drawn at.
std::string piece_key(const OcrImage& image)
{
    std::string key;
    for (int v : {image.width, image.height, image.components, image.stride, image.dpi})
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
    const Sha256Digest digest =
        sha256_of(std::string_view(reinterpret_cast<const char*>(image.samples.data()), image.samples.size()));
    key.append(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
    return key;
}

// Pixels of one page's pieces that may wait for a worker at once: a few tiles. The run's thread
// waits for a worker before drawing more, so a large page is never held whole.
constexpr std::size_t kQueuedPixels = std::size_t(3) * 2560 * 2560;
// Pieces of ink remembered with what was read on them, the latest first: a letterhead or a logo
// on every page is read once. What a piece read is small; a few are remembered.
constexpr std::size_t kRememberedPieces = 16;

} // namespace

// Threads that each hold one Tesseract instance and read the pages handed to them in turn. The
// first loads its language data at once, while the run's thread draws the first page, and takes
// that page; the others load theirs at their own first page, so a document with one picture to
// read loads it once.
class OcrReadAhead::Workers {
public:
    Workers(int count, OcrLanguages languages) : languages_(std::move(languages))
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { work(i == 0); });
    }

    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            jobs_.clear(); // nobody waits for these any more
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    const std::string& languages() const { return languages_.languages; }

    std::future<RecognisedPagePtr> submit(OcrImage image)
    {
        Job job{std::move(image), {}};
        std::future<RecognisedPagePtr> result = job.done.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // All, since the first page may only go to the first thread.
        ready_.notify_all();
        return result;
    }

private:
    struct Job {
        OcrImage image;
        std::promise<RecognisedPagePtr> done;
    };

    void work(bool load_at_once)
    {
        std::unique_ptr<OcrReader> reader;
        std::exception_ptr cannot_read;
        const auto load = [&] {
            if (reader || cannot_read) return;
            try {
                reader = std::make_unique<OcrReader>(languages_.languages, languages_.directory);
            } catch (...) {
                cannot_read = std::current_exception();
            }
        };
        if (load_at_once) load();
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || (!jobs_.empty() && (load_at_once || first_taken_)); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                if (!std::exchange(first_taken_, true) && !jobs_.empty()) ready_.notify_all();
            }
            // A page with nothing drawn needs no Tesseract, as when read on its own.
            if (job.image.samples.empty()) {
                job.done.set_value(nothing_recognised());
                continue;
            }
            load();
            if (cannot_read) {
                job.done.set_exception(cannot_read);
                continue;
            }
            try {
                job.done.set_value(reader->read(job.image));
            } catch (...) {
                job.done.set_exception(std::current_exception());
            }
            // Each worker allocates from its own arena; what a page's recognition freed goes back
            // to the system before the next page, instead of piling up in every arena at once.
            job = {};
            ::malloc_trim(0);
        }
    }

    const OcrLanguages languages_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool first_taken_ = false; // by the first thread, whose language data was loaded first
};

OcrReadAhead::OcrReadAhead(mupdf::Document& document, const LogCallback& log_callback, int workers, bool keep_glyphs)
    : document_(document), log_(log_callback), worker_count_(std::max(0, workers)), keep_glyphs_(keep_glyphs)
{
}

OcrReadAhead::~OcrReadAhead()
{
    ahead_.clear();
    workers_.reset();
}

int OcrReadAhead::default_workers()
{
    return std::thread::hardware_concurrency() > 1 ? 2 : 1;
}

void OcrReadAhead::hand_out(Ahead& ahead, OcrImage image, bool remember)
{
    ahead.geometry.push_back(without_pixels(image));
    ahead.pixels.push_back(image.samples.size());
    std::string key;
    if (remember) {
        key = piece_key(image);
        const auto seen = std::find_if(read_.begin(), read_.end(), [&](const auto& r) { return r.first == key; });
        if (seen != read_.end()) {
            ahead.recognised.push_back(seen->second);
            ahead.pixels.back() = 0;
            return;
        }
    }
    std::shared_future<RecognisedPagePtr> recognised = workers_->submit(std::move(image)).share();
    ++recognised_;
    ahead.recognised.push_back(recognised);
    if (remember) {
        read_.emplace_front(std::move(key), recognised);
        if (read_.size() > kRememberedPieces) read_.pop_back();
    }
    // Waits for the workers while this page's pieces that they still hold are too many pixels.
    for (std::size_t i = 0; i < ahead.recognised.size(); ++i) {
        std::size_t waiting = 0;
        for (std::size_t j = i; j < ahead.recognised.size(); ++j)
            waiting += ahead.pixels[j];
        if (waiting <= kQueuedPixels) break;
        ahead.recognised[i].wait();
        ahead.pixels[i] = 0;
    }
}

void OcrReadAhead::send_ink(Ahead& ahead, InkPieces& pieces, std::size_t next, OcrImage first)
{
    for (OcrImage image = std::move(first);;) {
        if (!image.samples.empty()) hand_out(ahead, std::move(image), true);
        if (next >= pieces.size()) break;
        image = pieces.draw(next++);
    }
    ahead.ink = !ahead.recognised.empty();
}

void OcrReadAhead::send(Ahead& ahead, mupdf::Page& page)
{
    try {
        if (ahead.scanned) {
            hand_out(ahead, render_for_ocr(page), false);
        } else {
            InkPieces pieces(page, ahead.text.ink);
            send_ink(ahead, pieces, 0, {});
        }
    } catch (...) {
        // The page's turn reports this failure, as when it is read on its own.
        std::promise<RecognisedPagePtr> failed;
        failed.set_exception(std::current_exception());
        ahead.geometry.assign(1, OcrImage{});
        ahead.recognised.assign(1, failed.get_future().share());
        ahead.ink = !ahead.scanned;
    }
}

OcrReadAhead::Ahead OcrReadAhead::read_ahead(int index)
{
    Ahead ahead;
    ahead.index = index;
    try {
        mupdf::Page page(document_, index);
        ahead.text = read_own_text(page, ahead.scanned, keep_glyphs_);
        if (ahead.scanned || !ahead.text.ink.empty()) send(ahead, page);
    } catch (...) {
        ahead.error = std::current_exception();
    }
    return ahead;
}

PageText OcrReadAhead::text_of(mupdf::Page& page)
{
    if (worker_count_ == 0) return extract_page_text(page, log_, keep_glyphs_);
    const int index = page.index();
    Ahead current;
    bool announced = false;
    if (!ahead_.empty() && ahead_.front().index == index) {
        current = std::move(ahead_.front());
        ahead_.pop_front();
    } else {
        // Until the first scan, pages are read as they come.
        current.index = index;
        current.text = read_own_text(page, current.scanned, keep_glyphs_);
        if (!current.scanned && current.text.ink.empty()) return std::move(current.text);
        std::optional<InkPieces> pieces;
        OcrImage first;
        std::size_t next = 0;
        if (!current.scanned) {
            pieces.emplace(page, current.text.ink);
            while (next < pieces->size() && first.samples.empty())
                first = pieces->draw(next++);
            if (first.samples.empty()) return std::move(current.text);
        }
        const OcrLanguages ocr = prepare_ocr(log_, pieces ? OcrReason::UnexplainedInk : OcrReason::ScannedPage);
        announced = true;
        if (!workers_) workers_ = std::make_unique<Workers>(worker_count_, ocr);
        if (pieces)
            send_ink(current, *pieces, next, std::move(first));
        else
            send(current, page);
    }
    // The next pages are drawn and handed out while the workers read this one.
    const int last = ahead_.empty() ? index : ahead_.back().index;
    for (int next = last + 1; next <= index + worker_count_ && next < document_.page_count(); ++next)
        ahead_.push_back(read_ahead(next));
    return finish(page, std::move(current), announced);
}

PageText OcrReadAhead::finish(mupdf::Page& page, Ahead ahead, bool announced)
{
    if (ahead.error) std::rethrow_exception(ahead.error);
    if (!ahead.scanned && !ahead.ink) return std::move(ahead.text);
    const std::string languages =
        announced ? workers_->languages()
                  : prepare_ocr(log_, ahead.ink ? OcrReason::UnexplainedInk : OcrReason::ScannedPage).languages;
    const auto read = [&] {
        std::vector<const RecognisedPage*> pieces;
        for (const std::shared_future<RecognisedPagePtr>& r : ahead.recognised)
            pieces.push_back(r.get().get());
        if (ahead.scanned) return ocr_text_page(page.ctx(), ahead.geometry.at(0), *pieces.at(0));
        return pieces_text_page(page.ctx(), page.bounds(), ahead.geometry, pieces);
    };
    if (ahead.ink)
        take_ink_text(ahead.text, languages, read);
    else
        take_ocr_text(ahead.text, languages, read);
    return std::move(ahead.text);
}

} // namespace umbraveil

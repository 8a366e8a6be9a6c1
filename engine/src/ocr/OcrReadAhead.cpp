#include "ocr/OcrReadAhead.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ocr/OcrTextPage.h"
#include "text/PageText.h"

namespace umbraveil {

// A page read before it was asked for: its own text, and for a scan the pixels on their way
// through a worker. A failure waits here for the page's turn.
struct OcrReadAhead::Ahead {
    int index = -1;
    PageText text;
    bool scanned = false;
    bool ink = false; // a page read by its own text, with ink that OCR reads besides
    std::exception_ptr error;
    OcrImage geometry; // where the pixels lay; the pixels themselves went to a worker
    std::future<RecognisedPagePtr> recognised;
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
    return geometry;
}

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

void OcrReadAhead::send(Ahead& ahead, mupdf::Page& page)
{
    try {
        OcrImage image = ahead.scanned ? render_for_ocr(page) : render_unexplained_ink(page, ahead.text.ink);
        ahead.ink = !ahead.scanned && !image.samples.empty();
        if (!ahead.scanned && !ahead.ink) return;
        ahead.geometry = without_pixels(image);
        ahead.recognised = workers_->submit(std::move(image));
    } catch (...) {
        // The page's turn reports this failure, as when it is read on its own.
        std::promise<RecognisedPagePtr> failed;
        failed.set_exception(std::current_exception());
        ahead.recognised = failed.get_future();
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
        std::optional<OcrImage> ink;
        if (!current.scanned) {
            ink = render_unexplained_ink(page, current.text.ink);
            if (ink->samples.empty()) return std::move(current.text);
        }
        const OcrLanguages ocr = prepare_ocr(log_, ink ? OcrReason::UnexplainedInk : OcrReason::ScannedPage);
        announced = true;
        if (!workers_) workers_ = std::make_unique<Workers>(worker_count_, ocr);
        if (ink) {
            current.ink = true;
            current.geometry = without_pixels(*ink);
            current.recognised = workers_->submit(std::move(*ink));
        } else {
            send(current, page);
        }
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
        RecognisedPagePtr recognised = ahead.recognised.get();
        return ocr_text_page(page.ctx(), ahead.geometry, *recognised);
    };
    if (ahead.ink)
        take_ink_text(ahead.text, languages, read);
    else
        take_ocr_text(ahead.text, languages, read);
    return std::move(ahead.text);
}

} // namespace umbraveil

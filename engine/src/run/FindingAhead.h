// Reading and matching pages on a second core while the run's thread applies the ones before.
//
// A thread of its own opens the document a second time in a MuPDF context of its own, reads each
// page's text, finds its matches and hands back plain data: the page's plan, the glyphs it drew
// and what the saved file's check would read of it. Nothing of MuPDF crosses between the threads.
// Reading from a second opening reads every page as it was before any was redacted, as a run that
// reads all pages first does.
//
// Only pages read by their own text are read here. At the first page that needs OCR, or that this
// thread fails to read, it stops: the run reads that page and every later one itself, in order,
// with the failures and log lines of reading page after page.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "copies/SavedFileCheck.h"
#include "mupdf/MuPdf.h"
#include "rewrite/DrawnText.h"
#include "text/PageText.h"
#include "umbraveil/RedactionPlan.h"

namespace umbraveil {

// What reading and matching a page left for applying it.
struct FoundPage {
    PagePlan plan;
    std::optional<DrawnText> drawn;
    // The page as the saved file's check reads it; taken only while no page has been redacted.
    std::optional<PackedText> known_text;
};

class FindingAhead {
public:
    // Finds a page's plan from its text; runs on the second thread, so it may only read what
    // every thread may read.
    using Find = std::function<PagePlan(mupdf::Page&, const PageText&)>;

    // `identity` names the file the run opened (see file_identity); a file that is no longer the
    // same when opened again is not read here at all. At most `depth` pages wait to be taken.
    FindingAhead(std::string path, std::string identity, int pages, bool keep_glyphs, Find find, std::size_t depth = 2);
    ~FindingAhead();
    FindingAhead(const FindingAhead&) = delete;
    FindingAhead& operator=(const FindingAhead&) = delete;

    // The page `index` (asked for in order from the first), or none when the run must read it,
    // and every page after it, itself.
    std::optional<FoundPage> take(int index);

    // A page has been redacted: texts read from here on cannot stand for the saved pages.
    void note_applied() { applied_.store(true, std::memory_order_relaxed); }

    // What tells one file from another at `path` (device, inode, size and time of change), or
    // none when it cannot be read.
    static std::optional<std::string> file_identity(const std::string& path);

private:
    void work();
    bool wait_for_room();
    void finish_at(int index);

    const std::string path_;
    const std::string identity_;
    const int pages_;
    const bool keep_glyphs_;
    const Find find_;
    const std::size_t depth_;
    std::atomic<bool> applied_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FoundPage> found_; // pages in order, the first not yet taken
    int end_ = -1;                // the first page left to the run; -1 while reading goes on
    bool stopping_ = false;
    std::thread thread_; // last, so that everything above exists when it starts
};

} // namespace umbraveil

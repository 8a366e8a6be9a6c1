#include "run/FindingAhead.h"

#include <sys/stat.h>

#include <utility>

#include "copies/SavedFileCheck.h"

namespace umbraveil {

FindingAhead::FindingAhead(std::string path, std::string identity, int pages, bool keep_glyphs, Find find,
                           std::size_t depth)
    : path_(std::move(path)), identity_(std::move(identity)), pages_(pages), keep_glyphs_(keep_glyphs),
      find_(std::move(find)), depth_(depth == 0 ? 1 : depth), thread_([this] { work(); })
{
}

FindingAhead::~FindingAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<std::string> FindingAhead::file_identity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::optional<FoundPage> FindingAhead::take(int index)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !found_.empty() || (end_ >= 0 && end_ <= index); });
    if (found_.empty() || found_.front().plan.index != index) return std::nullopt;
    FoundPage page = std::move(found_.front());
    found_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return page;
}

bool FindingAhead::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || found_.size() < depth_; });
    return !stopping_;
}

void FindingAhead::finish_at(int index)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = index;
    }
    changed_.notify_all();
}

void FindingAhead::work()
{
    int index = 0;
    try {
        mupdf::Context context;
        mupdf::Document document(context, path_);
        // Opened by name again: if the name now leads to another file, or the file was changed,
        // this opening would read something else than the run's. The run opens only a file that
        // needed no mending this way, so both openings read the same objects.
        if (file_identity(path_) != identity_ || !document.pdf() || document.page_count() != pages_) {
            finish_at(0);
            return;
        }
        for (; index < pages_; ++index) {
            if (!wait_for_room()) break;
            mupdf::Page page(document, index);
            bool scanned = false;
            PageText text = read_own_text(page, scanned, keep_glyphs_);
            if (scanned || !text.ink.empty()) break;
            FoundPage found;
            found.plan = find_(page, text);
            found.plan.index = index;
            found.drawn = std::move(text.drawn);
            if (!applied_.load(std::memory_order_relaxed))
                found.known_text = known_page_text(text.native_text_page->get());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                found_.push_back(std::move(found));
            }
            changed_.notify_all();
            // Nothing in this opening is ever changed, so what its pages loaded can go: on a long
            // document it would add up to a good part of what this thread holds.
            if (index % 16 == 15) {
                fz_context* ctx = context.get();
                pdf_document* doc = document.pdf();
                mupdf::call(ctx, [&] { pdf_clear_xref(ctx, doc); });
            }
        }
    } catch (...) {
        // The run reads the page itself, and meets the failure there if it is one.
    }
    finish_at(index);
}

} // namespace umbraveil

#include "BatchRun.h"

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <thread>

namespace umbraveil::app {

namespace {

// Thrown from the engine's callbacks when the window has gone, so that the engine abandons the
// document at the next page and discards its unfinished output.
class RunAbandoned : public std::runtime_error {
public:
    RunAbandoned() : std::runtime_error("the window was closed during the run") {}
};

// Every worker thread, so that the end of the program can wait for them (briefly). Never
// destroyed: a worker may still be running when static objects are torn down.
class WorkerRegistry {
public:
    static WorkerRegistry& instance()
    {
        static auto* registry = new WorkerRegistry;
        return *registry;
    }

    template <class Fn> void launch(Fn&& body)
    {
        std::lock_guard lock(mutex_);
        join_finished_locked();
        auto& entry = workers_.emplace_back();
        entry.thread = std::thread([this, &entry, body = std::forward<Fn>(body)]() mutable {
            body();
            std::lock_guard done_lock(mutex_);
            entry.done = true;
            changed_.notify_all();
        });
    }

    bool wait_all(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        const bool all_done = changed_.wait_for(lock, timeout, [this] {
            for (const Entry& e : workers_)
                if (!e.done) return false;
            return true;
        });
        join_finished_locked();
        return all_done;
    }

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };

    // A finished worker has only its last few instructions left, so joining it is immediate.
    void join_finished_locked()
    {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> workers_; // a list keeps each entry in place while its thread refers to it
};

std::string base_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

void run_batch(const RunSnapshot& snapshot, const std::shared_ptr<RunLink>& link, const RunSinks& sinks)
{
    std::vector<BatchFileResult> results;
    const std::size_t n = snapshot.files.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (link->severed()) return;
        const std::string& path = snapshot.files[i];
        link->post(
            [log = sinks.log,
             text = QStringLiteral("Batch %1/%2: %3").arg(i + 1).arg(n).arg(QString::fromStdString(base_name(path)))] {
                log(text);
            });

        const auto update_progress = [&, i](double page_progress) {
            if (link->severed()) throw RunAbandoned();
            const double value = (static_cast<double>(i) + page_progress) / static_cast<double>(n);
            link->post([progress = sinks.progress, value] { progress(value); });
        };
        const auto log_line = [&](const std::string& text) {
            if (link->severed()) throw RunAbandoned();
            link->post([log = sinks.log, line = QString::fromStdString(text)] { log(line); });
        };

        BatchFileResult record;
        record.input = path;
        try {
            RedactionResult r = RedactionEngine::redact_pdf(path, snapshot.enabled_types, snapshot.custom_words,
                                                            snapshot.case_sensitive, update_progress, log_line);
            record.success = r.success;
            record.result = std::move(r.detail);
            record.stats = r.stats;
        } catch (const std::exception& e) {
            // The engine reports failures in its result; this guards against a breakdown so
            // that every file still has an outcome and the window leaves the processing state.
            record.result = std::string("Redaction failed: ") + e.what();
        } catch (...) {
            record.result = "Redaction failed: unknown error";
        }
        results.push_back(std::move(record));

        const double done = static_cast<double>(i + 1) / static_cast<double>(n);
        link->post([progress = sinks.progress, done] { progress(done); });
    }
    link->post([complete = sinks.complete, results = std::move(results)]() mutable { complete(std::move(results)); });
}

} // namespace

void RunLink::post(std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    if (severed_.load() || !receiver_) return;
    QMetaObject::invokeMethod(receiver_, std::move(action), Qt::QueuedConnection);
}

void RunLink::sever()
{
    std::lock_guard lock(mutex_);
    severed_.store(true);
    receiver_ = nullptr;
}

void start_batch_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks)
{
    start_worker([snapshot = std::move(snapshot), link = std::move(link), sinks = std::move(sinks)] {
        run_batch(snapshot, link, sinks);
    });
}

void start_worker(std::function<void()> body)
{
    WorkerRegistry::instance().launch(std::move(body));
}

bool wait_for_batch_workers(std::chrono::milliseconds timeout)
{
    return WorkerRegistry::instance().wait_all(timeout);
}

} // namespace umbraveil::app

#include "BatchRun.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <filesystem>
#include <stdexcept>

namespace umbraveil::app {

namespace {

// Thrown from the engine's callbacks when the window has gone, so that the engine abandons the
// document at the next page and discards its unfinished output.
class RunAbandoned : public std::runtime_error {
public:
    RunAbandoned() : std::runtime_error("the window was closed during the run") {}
};

// The threads every worker runs on, so that the end of the program can wait for them (briefly).
// Never destroyed: a worker may still be running when static objects are torn down, and a pool
// being destroyed would wait for it.
QThreadPool& worker_pool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        // Every worker starts when asked, never queued behind another: a review's page drawer
        // lives as long as its window, and a run must not wait for it.
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

std::string base_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// What a file's step is handed: its progress and log callbacks, which stop the engine once the
// window has gone.
struct FileCallbacks {
    ProgressCallback progress;
    LogCallback log;
};

// Takes the files one after another: posts a file's "Batch" entry before its step and its share
// of the bar after it, whatever the step's outcome. False when the window went away meanwhile.
bool for_each_file(const std::vector<std::string>& files, const std::shared_ptr<RunLink>& link, const RunSinks& sinks,
                   const std::function<void(std::size_t, const FileCallbacks&)>& step)
{
    const std::size_t n = files.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (link->severed()) return false;
        link->post(
            [log = sinks.log,
             text =
                 QStringLiteral("Batch %1/%2: %3").arg(i + 1).arg(n).arg(QString::fromStdString(base_name(files[i])))] {
                log(text);
            });
        const FileCallbacks callbacks{
            [&, i](double page_progress) {
                if (link->severed()) throw RunAbandoned();
                const double value = (static_cast<double>(i) + page_progress) / static_cast<double>(n);
                link->post([progress = sinks.progress, value] { progress(value); });
            },
            [&](const std::string& text) {
                if (link->severed()) throw RunAbandoned();
                link->post([log = sinks.log, line = QString::fromStdString(text)] { log(line); });
            },
        };
        step(i, callbacks);
        const double done = static_cast<double>(i + 1) / static_cast<double>(n);
        link->post([progress = sinks.progress, done] { progress(done); });
    }
    return !link->severed();
}

// The engine reports failures in its results; this turns a breakdown into a failed file, so that
// every file still has an outcome and the window leaves the processing state.
template <class Fn> void guarded(BatchFileResult& record, Fn&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        record.success = false;
        record.result = std::string("Redaction failed: ") + e.what();
    } catch (...) {
        record.success = false;
        record.result = "Redaction failed: unknown error";
    }
}

// `options` with the callbacks of one file.
RedactionOptions with(RedactionOptions options, const FileCallbacks& callbacks)
{
    options.progress = callbacks.progress;
    options.log = callbacks.log;
    return options;
}

void take(BatchFileResult& record, RedactionResult result)
{
    record.success = result.success;
    record.result = std::move(result.detail);
    record.stats = result.stats;
    record.report = std::move(result.report);
}

template <class Result>
void post_completion(const std::shared_ptr<RunLink>& link, std::function<void(Result)> complete, Result result)
{
    link->post([complete = std::move(complete), result = std::move(result)]() mutable { complete(std::move(result)); });
}

} // namespace

RedactionOptions RunSnapshot::options() const
{
    RedactionOptions options = RedactionOptions::from_enabled_types(enabled_types, custom_words, case_sensitive);
    options.reasons = reasons;
    return options;
}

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

void start_batch_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks,
                        std::function<void(std::vector<BatchFileResult>)> complete)
{
    start_worker([snapshot = std::move(snapshot), link = std::move(link), sinks = std::move(sinks),
                  complete = std::move(complete)]() mutable {
        const RedactionOptions options = snapshot.options();
        std::vector<BatchFileResult> results;
        const bool finished = for_each_file(snapshot.files, link, sinks, [&](std::size_t i, const FileCallbacks& c) {
            BatchFileResult& record = results.emplace_back();
            record.input = snapshot.files[i];
            guarded(record, [&] { take(record, RedactionEngine::redact(record.input, with(options, c))); });
        });
        if (finished) post_completion(link, std::move(complete), std::move(results));
    });
}

void start_find_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks,
                       std::function<void(FoundFiles)> complete)
{
    start_worker([snapshot = std::move(snapshot), link = std::move(link), sinks = std::move(sinks),
                  complete = std::move(complete)]() mutable {
        const RedactionOptions options = snapshot.options();
        FoundFiles found;
        found.plan.settings = options.settings();
        const bool finished = for_each_file(snapshot.files, link, sinks, [&](std::size_t i, const FileCallbacks& c) {
            BatchFileResult record;
            record.input = snapshot.files[i];
            guarded(record, [&] {
                FindResult r = RedactionEngine::find(record.input, with(options, c));
                record.success = r.success;
                record.result = std::move(r.detail);
                if (r.success) found.plan.files.push_back(std::move(r.plan));
            });
            if (!record.success) found.unread.push_back(std::move(record));
        });
        if (finished) post_completion(link, std::move(complete), std::move(found));
    });
}

void start_apply_worker(umbraveil::RedactionPlan plan, umbraveil::RedactionReasons reasons,
                        std::shared_ptr<RunLink> link, RunSinks sinks,
                        std::function<void(std::vector<BatchFileResult>)> complete)
{
    start_worker([plan = std::move(plan), reasons = std::move(reasons), link = std::move(link),
                  sinks = std::move(sinks), complete = std::move(complete)]() mutable {
        std::vector<std::string> files;
        for (const umbraveil::FilePlan& file : plan.files)
            files.push_back(file.path);
        std::vector<BatchFileResult> results;
        const bool finished = for_each_file(files, link, sinks, [&](std::size_t i, const FileCallbacks& c) {
            BatchFileResult& record = results.emplace_back();
            record.input = files[i];
            guarded(record, [&] {
                RedactionOptions options;
                options.reasons = reasons;
                take(record, RedactionEngine::apply(plan.files[i], plan.settings, with(std::move(options), c)));
            });
        });
        if (finished) post_completion(link, std::move(complete), std::move(results));
    });
}

void start_worker(std::function<void()> body)
{
    worker_pool().start(std::move(body));
}

bool wait_for_batch_workers(std::chrono::milliseconds timeout)
{
    return worker_pool().waitForDone(static_cast<int>(timeout.count()));
}

} // namespace umbraveil::app

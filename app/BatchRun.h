// One batch run off the user-interface thread: the snapshot it works on, the per-file results
// and the link through which the worker reaches the window.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "umbraveil/RedactionEngine.h"
#include "umbraveil/RedactionPlan.h"
#include "umbraveil/RunReport.h"

class QObject;

namespace umbraveil::app {

// What a run works on, copied on the user-interface thread when the run starts.
struct RunSnapshot {
    std::vector<std::string> files; // absolute paths, UTF-8, in selection order
    umbraveil::EnabledTypes enabled_types;
    std::vector<std::string> custom_words;
    bool case_sensitive = false;
    umbraveil::RedactionReasons reasons; // written inside the boxes

    // What the engine is told to look for; the callbacks are each file's own.
    umbraveil::RedactionOptions options() const;
};

struct BatchFileResult {
    std::string input;
    bool success = false;
    std::string result; // the output path, or the failure message
    umbraveil::RedactionStats stats;
    umbraveil::FileReport report; // what was done to the file, for the run's report
};

// What finding the matches of a run's files gave: the plan of every file that could be read, in
// selection order, and the outcome of each file that could not.
struct FoundFiles {
    umbraveil::RedactionPlan plan;
    std::vector<BatchFileResult> unread;
};

// Carries the worker's posts to the window. Once the window is gone the link is severed: posts
// are dropped and the engine is asked to stop at its next callback.
class RunLink {
public:
    explicit RunLink(QObject* receiver) : receiver_(receiver) {}

    // Queues `action` to run on the receiver's thread, in posting order; never waits for it.
    void post(std::function<void()> action);
    void sever();
    bool severed() const { return severed_.load(); }

private:
    std::mutex mutex_; // held while posting, so the receiver cannot vanish mid-post
    QObject* receiver_;
    std::atomic<bool> severed_{false};
};

// What a run shows while it goes, each run on the user-interface thread through the link.
struct RunSinks {
    std::function<void(const QString&)> log;
    std::function<void(double)> progress;
};

// Starts the worker thread that redacts the snapshot's files and returns at once; `complete`
// gets one result per file, in order.
void start_batch_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks,
                        std::function<void(std::vector<BatchFileResult>)> complete);

// Starts the worker thread that finds the matches in the snapshot's files without writing
// anything, and returns at once.
void start_find_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks,
                       std::function<void(FoundFiles)> complete);

// Starts the worker thread that redacts exactly what `plan` lists, file by file, and returns at
// once; `complete` gets one result per file of the plan, in order. A box the plan gives no reason
// (an area marked in the review) takes its reason from `reasons`.
void start_apply_worker(umbraveil::RedactionPlan plan, umbraveil::RedactionReasons reasons,
                        std::shared_ptr<RunLink> link, RunSinks sinks,
                        std::function<void(std::vector<BatchFileResult>)> complete);

// Runs `body` at once on a thread of the workers' pool, which the end of the program waits for.
void start_worker(std::function<void()> body);

// Waits until every worker has finished, at most `timeout`; true when none is left running.
// Used at exit so a worker never outlives the objects it uses, without hanging on a slow page.
bool wait_for_batch_workers(std::chrono::milliseconds timeout);

} // namespace umbraveil::app

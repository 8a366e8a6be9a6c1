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

class QObject;

namespace umbraveil::app {

// What a run works on, copied on the user-interface thread when the run starts.
struct RunSnapshot {
    std::vector<std::string> files; // absolute paths, UTF-8, in selection order
    umbraveil::EnabledTypes enabled_types;
    std::vector<std::string> custom_words;
    bool case_sensitive = false;
};

struct BatchFileResult {
    std::string input;
    bool success = false;
    std::string result; // the output path, or the failure message
    umbraveil::RedactionStats stats;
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

// The effects of a run, each run on the user-interface thread through the link.
struct RunSinks {
    std::function<void(const QString&)> log;
    std::function<void(double)> progress;
    std::function<void(std::vector<BatchFileResult>)> complete;
};

// Starts the worker thread for one run and returns at once.
void start_batch_worker(RunSnapshot snapshot, std::shared_ptr<RunLink> link, RunSinks sinks);

// Runs `body` on a new thread that is counted among the workers the end of the program waits for.
void start_worker(std::function<void()> body);

// Waits until every worker has finished, at most `timeout`; true when none is left running.
// Used at exit so a worker never outlives the objects it uses, without hanging on a slow page.
bool wait_for_batch_workers(std::chrono::milliseconds timeout);

} // namespace umbraveil::app

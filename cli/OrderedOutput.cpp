/*
 * Worker threads take file indexes from a shared counter, and their reports meet in OrderedOutput
 * under one mutex. Each index has a slot that buffers log lines and then the Emit; finish drains
 * the slots from current_ on, for as long as the next one has its Emit.
 */
#include "OrderedOutput.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

namespace umbraveil::cli {

OrderedOutput::OrderedOutput(std::size_t files, std::ostream& err, bool show_progress)
    : err_(err), show_progress_(show_progress), waiting_(files)
{
}

void OrderedOutput::log(std::size_t index, const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index == current_)
        err_ << line << "\n" << std::flush;
    else
        waiting_[index].logs.push_back(line);
}

void OrderedOutput::progress(std::size_t index, double fraction)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index != current_) return;
    err_ << "\r" << std::to_string(static_cast<int>(fraction * 100 + 0.5)) << "% " << std::flush;
    if (fraction >= 1.0) err_ << "\r     \r" << std::flush;
}

void OrderedOutput::finish(std::size_t index, Emit emit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty Emit means not finished, so work has to return a callable one or every later file
    // waits.
    waiting_[index].emit = std::move(emit);
    while (current_ < waiting_.size() && waiting_[current_].emit) {
        // The call comes first so that an earlier failure does not short-circuit it. It runs with
        // mutex_ held, so an Emit must not call log, progress or finish.
        all_ok_ = waiting_[current_].emit() && all_ok_;
        waiting_[current_] = {}; // its lines are written; a long batch keeps no results
        if (++current_ < waiting_.size()) {
            for (const std::string& line : waiting_[current_].logs)
                err_ << line << "\n";
            err_ << std::flush;
            waiting_[current_].logs.clear();
        }
    }
}

void run_files(std::size_t count, std::size_t jobs, const RedactionOptions& base, bool quiet, OrderedOutput& output,
               const std::function<OrderedOutput::Emit(std::size_t, const RedactionOptions&)>& work)
{
    const auto one = [&](std::size_t index) {
        RedactionOptions engine = base;
        if (!quiet) engine.log = [&output, index](const std::string& line) { output.log(index, line); };
        if (output.shows_progress())
            engine.progress = [&output, index](double fraction) { output.progress(index, fraction); };
        output.finish(index, work(index, engine));
    };
    // With jobs at 0 or 1 everything runs on the calling thread.
    jobs = std::min(jobs, count);
    if (jobs <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            one(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    // Declared after next, so the threads are joined before the counter they share is destroyed.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                one(i);
        });
}

} // namespace umbraveil::cli

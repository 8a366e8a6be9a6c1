// Files that run side by side, and what they print: log lines, progress and result lines come out
// in the order of the files, so a batch prints the same whether its files ran one after another
// or on every core.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "umbraveil/RedactionEngine.h"

namespace umbraveil::cli {

// Writes what the runs of the files report in the order of the files, exactly as running them one
// after another would: the earliest file not yet finished writes through at once, and a file
// further on keeps its lines until its turn comes. Files may report from several threads.
class OrderedOutput {
public:
    // Writes a finished file's result; returns whether the file succeeded. Called in file order.
    using Emit = std::function<bool()>;

    OrderedOutput(std::size_t files, std::ostream& err, bool show_progress);

    bool shows_progress() const { return show_progress_; }

    void log(std::size_t index, const std::string& line);
    // Only the file whose lines are being written shows its progress; the others would jump the bar.
    void progress(std::size_t index, double fraction);
    void finish(std::size_t index, Emit emit);

    bool all_succeeded() const { return all_ok_; }

private:
    struct Waiting {
        std::vector<std::string> logs;
        Emit emit;
    };
    std::ostream& err_;
    const bool show_progress_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    std::size_t current_ = 0;
    bool all_ok_ = true;
};

// Runs `work` for each of `count` files on up to `jobs` threads, each file with the engine's
// options and its own callbacks into `output`. Each file has its own MuPDF context inside the
// engine, so files need nothing from each other.
void run_files(std::size_t count, std::size_t jobs, const RedactionOptions& base, bool quiet, OrderedOutput& output,
               const std::function<OrderedOutput::Emit(std::size_t, const RedactionOptions&)>& work);

} // namespace umbraveil::cli

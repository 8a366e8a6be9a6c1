// What an earlier run already did, read back from its --json lines, so that a batch stopped part
// way (a killed job, a power cut) goes on where it stopped instead of redacting every file again
// and writing "_anonymized_2" beside each output it had made.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "umbraveil/Sha256.h"

namespace umbraveil::cli {

// One file that an earlier run redacted, as its result line tells it.
struct EarlierSuccess {
    std::string output;
    Sha256Digest input_sha256;
    Sha256Digest output_sha256;
    std::vector<std::pair<std::string, std::string>> stats; // key and number, as written
};

class EarlierResults {
public:
    // Reads result lines. A line that is not a whole result line is passed over and counted: the
    // last one may have been cut by the kill that stopped the run, and a cut line glued to the
    // next when shards were joined spoils that one too. Passing over only ever makes a file run
    // again. A later line for the same input takes the place of an earlier one.
    explicit EarlierResults(std::istream& lines);

    std::size_t unreadable_lines() const { return unreadable_; }

    // The earlier success of `input` (named as on the command line, taken from the working
    // directory) when its input still has the digest it had and its output is still there with
    // the digest it had; none otherwise, so that the file runs again.
    std::optional<EarlierSuccess> unchanged_success(const std::string& input) const;

    // A run stopped between writing an output and writing its line (a file's line waits for the
    // files before it) leaves an output that no line names. When a file that ran again got a
    // later name, `written`, beside such an output of the same content, that output is kept as
    // the file's and `written` is removed, so that no file is done twice. Returns the output
    // kept with its digest, or none when `written` stays.
    std::optional<std::pair<std::string, Sha256Digest>> keep_unreported_output(const std::string& written) const;

private:
    std::map<std::string, EarlierSuccess> done_; // by the input's normalised path
    std::set<std::string> reported_outputs_;     // every output a success line names
    std::size_t unreadable_ = 0;
};

} // namespace umbraveil::cli

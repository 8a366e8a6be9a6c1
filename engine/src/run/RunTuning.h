// What a document run takes beyond its public arguments: knobs that only measurements and tests
// turn, and where the output goes.
#pragma once

#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

struct RunTuning {
    // Read every redacted page back after applying; off only to measure what the check costs.
    bool verify_pages = true;
    // With the read-back, prove that every glyph clear of the boxes is drawn as before; off only
    // to measure what that costs.
    bool check_kept_text = true;
    // Search the saved file for every redacted text before it gets its name; likewise.
    bool check_saved_file = true;
    // Remove copies of redacted texts outside the pages' text; off only to show that the check
    // of the saved file catches what is left.
    bool remove_copies = true;
    // On pages read by OCR, match what OCR makes of the items and box whole OCR words; off only to
    // measure how much of a degraded scan plain matching leaves readable.
    bool ocr_tolerance = true;
    // Read the pages after a scan ahead, with OCR on more than one core; off only to compare with
    // reading page after page.
    bool ocr_read_ahead = true;
    // Read and match pages by their own text on a second core, in a second opening of the
    // document; off only to compare with reading them on the run's thread.
    bool find_ahead = true;
};

// RedactionEngine::find, apply and redact with the knobs set.
FindResult find_tuned(const std::string& input_path, const RedactionOptions& options, const RunTuning& tuning);
RedactionResult apply_tuned(const FilePlan& file, const RunSettings& settings, const RedactionOptions& options,
                            const RunTuning& tuning);
RedactionResult redact_tuned(const std::string& input_path, const RedactionOptions& options, const RunTuning& tuning);

} // namespace umbraveil

// How much personal data survives redaction of scans degraded as scanners, copiers and faxes
// degrade them. A page of items beside ordinary words is scanned through each degradation; the
// `tesseract` command reads the input; the engine redacts it twice, with plain matching on the
// OCR text (as before OCR-tolerant matching existed) and with the OCR-tolerant matching and
// whole-word boxes; the `tesseract` command then reads both outputs. Counted per degradation, of
// the items read whole on the inputs: those still read whole on the outputs, those of which a
// telling piece is still read (four digits, five letters in a row), and those not black from
// first letter to last; and the ordinary words that no black box reaches into. Run:
//   build/bench/bench_degraded_scans [variants] [mupdf|poppler] [keep-dir]
// Each variant k > 0 places the sheet 0.4 k degrees more askew, alternately each way, and seeds
// the specks anew. The renderer draws the pages for the `tesseract` command: MuPDF, as the
// engine sees the sheet (the default), or poppler, a second reader. With a directory, the scans,
// outputs and readings are kept there.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DegradedScans.h"
#include "mupdf/MuPdf.h"
#include "run/RunTuning.h"
#include "text/PageText.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

struct Tally {
    int read = 0;      // items that a reading holds whole
    int traces = 0;    // items of which a reading holds a telling piece
    int uncovered = 0; // items not black from first letter to last
    int kept = 0;      // ordinary words that no black box reaches into

    Tally& operator+=(const Tally& o)
    {
        read += o.read;
        traces += o.traces;
        uncovered += o.uncovered;
        kept += o.kept;
        return *this;
    }
};

void keep(const fs::path& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir / name) << text;
}

// What the engine's own OCR reads on the scan, which is what its patterns are matched against.
std::string engine_reading(const fs::path& scan)
{
    mupdf::Context ctx;
    mupdf::Document doc(ctx, scan.string());
    mupdf::Page page(doc, 0);
    return extract_page_text(page, {}).text;
}

class Run {
public:
    Run(const fs::path& dir, fixtures::Renderer renderer, bool keep_files)
        : dir_(dir), renderer_(renderer), keep_(keep_files)
    {
        fixtures::write_pdf(source(), {page_.page});
    }

    std::size_t items() const { return page_.items.size(); }
    std::size_t words() const { return page_.ordinary_words.size(); }

    // Scans the page through `d`; returns the tallies of the input and of both outputs.
    std::array<Tally, 3> measure(const fixtures::Degradation& d, const std::string& tag)
    {
        const fs::path scan = dir_ / (tag + ".pdf");
        fixtures::write_degraded_scan(source(), scan, d);
        const std::string input = fixtures::tesseract_reading(scan, renderer_);
        if (keep_) {
            keep(dir_, tag + ".txt", input);
            keep(dir_, tag + "-engine.txt", engine_reading(scan));
        }
        read_on_input_.clear();
        for (const fixtures::ScanItem& item : page_.items)
            read_on_input_.push_back(fixtures::reads_item(input, item));
        Tally in;
        for (bool read : read_on_input_)
            in.read += read;
        return {in, redact(scan, d, false, tag + "-plain"), redact(scan, d, true, tag + "-tolerant")};
    }

private:
    fs::path source() const { return dir_ / "source.pdf"; }

    Tally redact(const fs::path& scan, const fixtures::Degradation& d, bool tolerant, const std::string& tag)
    {
        RedactionOptions options;
        options.custom_words = page_.custom_words;
        RunTuning tuning;
        tuning.ocr_tolerance = tolerant;
        const RedactionResult result = redact_tuned(scan.string(), options, tuning);
        if (!result.success) {
            std::fprintf(stderr, "%s: %s\n", tag.c_str(), result.detail.c_str());
            std::exit(1);
        }
        const fs::path output = dir_ / (tag + ".pdf");
        fs::rename(result.detail, output);
        const std::string reading = fixtures::tesseract_reading(output, renderer_);
        if (keep_) keep(dir_, tag + ".txt", reading);
        fixtures::ScanComparison comparison(source(), scan, output, d);
        Tally t;
        for (std::size_t i = 0; i < page_.items.size(); ++i) {
            if (!read_on_input_[i]) continue;
            t.read += fixtures::reads_item(reading, page_.items[i]);
            t.traces += fixtures::reads_trace_of(reading, page_.items[i]);
            t.uncovered += !comparison.blacked_out(page_.items[i].text);
        }
        for (const std::string& word : page_.ordinary_words)
            t.kept += !comparison.damaged(word);
        return t;
    }

    fs::path dir_;
    fixtures::Renderer renderer_;
    bool keep_;
    fixtures::ItemPage page_ = fixtures::item_page();
    std::vector<bool> read_on_input_;
};

std::size_t standard_count()
{
    return fixtures::standard_degradations().size();
}

} // namespace

int main(int argc, char** argv)
{
    // Tesseract's threads only spin on a small machine; the engine keeps to one thread as well.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    const int variants = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const bool poppler = argc > 2 && std::string(argv[2]) == "poppler";
    const bool keep_files = argc > 3;
    const fs::path dir = keep_files ? fs::path(argv[3]) : fs::temp_directory_path() / "umbraveil-bench-scans";
    fs::remove_all(dir);
    fs::create_directories(dir);

    Run run(dir, poppler ? fixtures::Renderer::Poppler : fixtures::Renderer::MuPdf, keep_files);
    std::printf("%zu items beside %zu ordinary words, %d variant(s) of each degradation, read as drawn by %s\n",
                run.items(), run.words(), variants, poppler ? "poppler" : "MuPDF");
    std::printf("of the items read on the input: still read whole / a telling piece read / not blacked out;\n"
                "words: ordinary words untouched\n\n");
    std::printf("%-27s %5s | %-26s | %-26s\n", "", "input", "plain matching", "OCR-tolerant");
    std::printf("%-27s %5s | %5s %5s %5s %8s | %5s %5s %5s %8s\n", "degradation", "read", "whole", "piece", "open",
                "words", "whole", "piece", "open", "words");
    std::array<Tally, 3> total{};
    for (const fixtures::Degradation& base : fixtures::standard_degradations()) {
        std::array<Tally, 3> sum{};
        for (int k = 0; k < variants; ++k) {
            fixtures::Degradation d = base;
            d.seed += 1000 * std::uint64_t(k);
            d.skew_degrees += 0.4f * float(k) * (k % 2 ? 1 : -1);
            std::string tag;
            for (char c : d.name)
                tag += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
            const std::array<Tally, 3> t = run.measure(d, tag + "-" + std::to_string(k));
            for (std::size_t i = 0; i < 3; ++i)
                sum[i] += t[i];
        }
        const int words = static_cast<int>(run.words()) * variants;
        std::printf("%-27s %5d | %5d %5d %5d %4d/%-3d | %5d %5d %5d %4d/%-3d\n", base.name.c_str(), sum[0].read,
                    sum[1].read, sum[1].traces, sum[1].uncovered, sum[1].kept, words, sum[2].read, sum[2].traces,
                    sum[2].uncovered, sum[2].kept, words);
        std::fflush(stdout);
        for (std::size_t i = 0; i < 3; ++i)
            total[i] += sum[i];
    }
    const int words = static_cast<int>(run.words() * standard_count()) * variants;
    std::printf("\nall: %d items read on the inputs; a telling piece still read: plain %d, OCR-tolerant %d; "
                "not blacked out: plain %d, OCR-tolerant %d; words untouched: plain %d/%d, OCR-tolerant %d/%d\n",
                total[0].read, total[1].traces, total[2].traces, total[1].uncovered, total[2].uncovered, total[1].kept,
                words, total[2].kept, words);
    if (!keep_files) fs::remove_all(dir);
    return 0;
}

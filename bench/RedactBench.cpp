// How fast a dense 200-page document is redacted, beside what MuPDF alone needs to read the same
// text and save the same file, and what the checks after applying and of the saved file add. Run:
//   build/bench/bench_redact [pages] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "MuPdf.h"
#include "PdfFixtures.h"
#include "RunTuning.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fixtures::Page dense_page(int page)
{
    fixtures::Page p;
    for (int line = 0; line < 11; ++line) {
        const int id = page * 11 + line;
        char text[200];
        std::snprintf(text, sizeof text,
                      "Emp %05d SSN %03d-%02d-%04d tel (555) %03d-%04d mail e%05d@example.com "
                      "card 4111 %04d 1111 1111",
                      id, 100 + id % 800, 10 + id % 80, id % 10000, 200 + id % 700, id % 10000, id, id % 10000);
        p.texts.push_back({40, 60.0f + line * 60, text, 9});
        p.texts.push_back({40, 80.0f + line * 60, "Ordinary prose that mentions Acme Corp and nobody else.", 9});
    }
    return p;
}

// MuPDF alone: every page's text, then the same save options the engine uses.
double mupdf_alone(const fs::path& input, const fs::path& output)
{
    auto start = Clock::now();
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, input.string());
    std::size_t chars = 0;
    for (int i = 0, n = doc.page_count(); i < n; ++i) {
        umbraveil::mupdf::Page page(doc, i);
        auto text = umbraveil::mupdf::whole_page_text(page, 0);
        for (fz_stext_block* b = text.get()->first_block; b; b = b->next)
            chars += b->type;
    }
    pdf_document* pdf = doc.pdf();
    const std::string out = output.string();
    fz_context* c = ctx.get();
    umbraveil::mupdf::call(c, [&] {
        pdf_write_options o = pdf_default_write_options;
        o.do_garbage = 4;
        o.do_compress = 1;
        o.do_clean = 1;
        pdf_save_document(c, pdf, out.c_str(), &o);
    });
    (void)chars;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double engine_run(const fs::path& input, umbraveil::RunTuning tuning)
{
    const umbraveil::EnabledTypes all{{"SSN", true}, {"Phone", true}, {"Email", true}, {"Credit Cards", true}};
    auto start = Clock::now();
    auto r = umbraveil::redact_pdf_tuned(input.string(), all, {"Acme Corp"}, false, {}, {}, tuning);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r.success) std::fprintf(stderr, "run failed: %s\n", r.detail.c_str());
    fs::remove(r.detail);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / "umbraveil-bench-redact";
    fs::create_directories(dir);
    std::vector<fixtures::Page> doc;
    for (int i = 0; i < pages; ++i)
        doc.push_back(dense_page(i));
    fixtures::write_pdf(dir / "dense.pdf", doc);

    umbraveil::RunTuning no_page_check, no_file_check;
    no_page_check.verify_pages = false;
    no_file_check.check_saved_file = false;
    std::vector<double> engine, unchecked, unsaved, alone;
    for (int round = 0; round < rounds; ++round) { // interleaved so drift hits all alike
        engine.push_back(engine_run(dir / "dense.pdf", umbraveil::RunTuning{}));
        unchecked.push_back(engine_run(dir / "dense.pdf", no_page_check));
        unsaved.push_back(engine_run(dir / "dense.pdf", no_file_check));
        alone.push_back(mupdf_alone(dir / "dense.pdf", dir / "alone.pdf"));
    }
    const double e = median(engine), u = median(unchecked), f = median(unsaved), a = median(alone);
    std::printf("pages: %d, rounds: %d (medians)\n", pages, rounds);
    std::printf("engine, checked:      %.3f s  %.1f pages/s\n", e, pages / e);
    std::printf("engine, no page check: %.3f s  %.1f pages/s\n", u, pages / u);
    std::printf("engine, no file check: %.3f s  %.1f pages/s\n", f, pages / f);
    std::printf("MuPDF text+save only: %.3f s  %.1f pages/s\n", a, pages / a);
    std::printf("engine / MuPDF alone: %.2fx\n", e / a);
    std::printf("after-apply check adds: %.1f %%\n", 100.0 * (e - u) / u);
    std::printf("saved-file check adds: %.1f %%\n", 100.0 * (e - f) / f);
    fs::remove_all(dir);
    return 0;
}

// How long one dense scanned page takes to become a searchable OCR text page, beside the
// `tesseract` command reading the same 300-dpi picture in the same run.
//
//   bench_ocr [runs]
//
// The engine keeps Tesseract on one thread unless OMP_THREAD_LIMIT is set, so running this with
// OMP_THREAD_LIMIT=64 shows what Tesseract's own threading would cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DegradedScans.h"
#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "ocr/OcrTextPage.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A letter page set solid in 10-point type, mixing prose with personal data.
fixtures::Page dense_page()
{
    const std::vector<std::string> rows = {
        "Account holder Jane Doe, SSN 123-45-6789, phone (555) 123-4567, jane.doe@example.com,",
        "card 4111 1111 1111 1111 expires next year; contact John Roe at john.roe@example.org",
        "or 555.987.6543 about the claim filed on behalf of the estate of Mary Major (078-05-1120).",
        "The quick brown fox jumps over the lazy dog while the committee reviews the annual report.",
    };
    fixtures::Page page;
    for (std::size_t i = 0; i < 58; ++i)
        page.texts.push_back({54, 54 + 12.0f * float(i), rows[i % rows.size()], 10});
    return page;
}

// A greyscale picture of the page at `dpi`, labelled with its resolution.
fz_pixmap* render(fz_context* ctx, fz_page* page, float dpi)
{
    fz_pixmap* pix = fz_new_pixmap_from_page(ctx, page, fz_scale(dpi / 72, dpi / 72), fz_device_gray(ctx), 0);
    fz_set_pixmap_resolution(ctx, pix, static_cast<int>(dpi), static_cast<int>(dpi));
    return pix;
}

// The picture that the engine hands to Tesseract, saved for the command-line run.
void save_page_png(mupdf::Page& page, const fs::path& png)
{
    fz_context* c = page.ctx();
    fz_page* p = page.get();
    mupdf::PixmapPtr pix(c, mupdf::call(c, [&] { return render(c, p, 300); }));
    const std::string out = png.string();
    const char* out_c = out.c_str();
    fz_pixmap* px = pix.get();
    mupdf::call(c, [&] { fz_save_pixmap_as_png(c, px, out_c); });
}

int count_chars(const mupdf::TextPage& text)
{
    int n = 0;
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    ++n;
    return n;
}

double time_command(const std::string& command, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "command failed: %s\n", command.c_str());
            std::exit(1);
        }
        times.push_back(seconds_since(start));
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto tessdata = RedactionEngine::_find_tessdata("eng");
    if (!tessdata) {
        std::fprintf(stderr, "no English language data for Tesseract found\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / "umbraveil-bench-ocr";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fixtures::write_pdf(dir / "dense.pdf", {dense_page()});
    // Scanned at 200 dpi, as an office scanner would.
    fixtures::write_degraded_scan(dir / "dense.pdf", dir / "scan.pdf", {.name = "200 dpi", .dpi_x = 200, .dpi_y = 200});

    mupdf::Context ctx;
    mupdf::Document doc(ctx, (dir / "scan.pdf").string());
    mupdf::Page page(doc, 0);
    save_page_png(page, dir / "page.png");

    // One untimed pass each, so both read the language data from a warm disk cache.
    int chars = count_chars(build_ocr_text_page(page, "eng", *tessdata));
    const std::string quoted_png = "'" + (dir / "page.png").string() + "'";
    const std::string quoted_out = "'" + (dir / "out").string() + "'";
    const std::string command = "tesseract " + quoted_png + " " + quoted_out + " >/dev/null 2>&1";
    time_command(command, 1);

    std::vector<double> engine_times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        chars = count_chars(build_ocr_text_page(page, "eng", *tessdata));
        engine_times.push_back(seconds_since(start));
    }
    const double engine = median(engine_times);
    const double cli_default = time_command(command, runs);
    const double cli_one = time_command("OMP_THREAD_LIMIT=1 " + command, runs);

    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    std::printf("dense scanned page, %d characters recognised, median of %d runs\n", chars, runs);
    std::printf("engine build_ocr_text_page (OMP_THREAD_LIMIT %s): %.2f s\n", limit ? limit : "unset", engine);
    std::printf("tesseract command, OpenMP as inherited:          %.2f s  (engine/command %.2f)\n", cli_default,
                engine / cli_default);
    std::printf("tesseract command, OMP_THREAD_LIMIT=1:           %.2f s  (engine/command %.2f)\n", cli_one,
                engine / cli_one);
    fs::remove_all(dir);
    return 0;
}

// How fast documents are redacted, beside what MuPDF alone needs for the same text and file.
//
//   bench_redact [pages] [rounds]
//       in one process, rounds interleaved: a dense document of `pages` pages (default 200)
//       redacted by the engine with and without its checks, and MuPDF alone reading every
//       page's text and saving the file with the same options (medians)
//
// and the inputs and yardsticks for timing whole commands from outside:
//
//   bench_redact --dense FILE PAGES       writes the dense document
//   bench_redact --scan FILE PAGES DIR    writes an image-only document of PAGES dense letter pages
//                                         scanned at 300 dpi, and into DIR each page as the
//                                         300-dpi picture the engine hands Tesseract (page-N.png)
//   bench_redact --batch DIR COUNT PAGES  writes COUNT dense documents of PAGES pages into DIR
//   bench_redact --mupdf IN OUT           MuPDF alone: every page's text, then IN saved as OUT
//                                         with the options the engine saves with
//   bench_redact --letter FILE PICTURE    writes one dense page; with PICTURE 1 it also shows a
//                                         pasted picture of a form (three lines, 4 by 1.2 inches)
//                                         that OCR has to read, with 0 the same page without it
//   bench_redact --letterhead FILE PAGES LOGO  writes PAGES letter pages; with LOGO 1 each shows
//                                         the same 80 by 60 pt logo, as a letterhead does
//   bench_redact --poster FILE            writes a 35 by 28 inch poster of vector charts and
//                                         outlined labels, with nothing on it to redact
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DegradedScans.h"
#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "run/RunTuning.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace umbraveil;

namespace {

// Eleven employees a page, each with an SSN, a phone number, an address and a card, between
// lines of prose that name the custom word.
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
        p.texts.push_back({40, 60.0f + float(line) * 60, text, 9});
        p.texts.push_back({40, 80.0f + float(line) * 60, "Ordinary prose that mentions Acme Corp and nobody else.", 9});
    }
    return p;
}

void write_dense(const fs::path& file, int pages)
{
    std::vector<fixtures::Page> doc;
    for (int i = 0; i < pages; ++i)
        doc.push_back(dense_page(i));
    fixtures::write_pdf(file, doc);
}

// A letter page set in 11-point type: prose and the personal data of several people.
fixtures::Page letter_page(int page)
{
    fixtures::Page p;
    for (int line = 0; line < 40; ++line) {
        const int id = page * 40 + line;
        char text[200];
        if (line % 2)
            std::snprintf(text, sizeof text,
                          "Client %04d, SSN %03d-%02d-%04d, phone (555) %03d-%04d, c%04d@example.org", id,
                          100 + id % 800, 10 + id % 80, id % 10000, 200 + id % 700, id % 10000, id);
        else
            std::snprintf(text, sizeof text, "The committee reviewed file %04d and found nothing further to report.",
                          id);
        p.texts.push_back({54, 60.0f + float(line) * 17, text, 11});
    }
    return p;
}

void write_scan(const fs::path& file, int pages, const fs::path& png_dir)
{
    const fs::path work = file.parent_path() / (file.stem().string() + "-pages");
    fs::create_directories(work);
    fs::create_directories(png_dir);
    std::string parts;
    for (int i = 0; i < pages; ++i) {
        const fs::path source = work / ("source-" + std::to_string(i) + ".pdf");
        const fs::path scan = work / ("scan-" + std::to_string(i) + ".pdf");
        fixtures::write_pdf(source, {letter_page(i)});
        fixtures::write_degraded_scan(source, scan, {.name = "300 dpi", .dpi_x = 300, .dpi_y = 300});
        parts += " " + fixtures::shell_quote(scan);
    }
    if (fixtures::run_command("qpdf --empty --pages" + parts + " -- " + fixtures::shell_quote(file)).status != 0)
        throw std::runtime_error("qpdf could not join the scanned pages");
    fs::remove_all(work);

    mupdf::Context ctx;
    mupdf::Document doc(ctx, file.string());
    fz_context* c = ctx.get();
    for (int i = 0; i < pages; ++i) {
        mupdf::Page page(doc, i);
        fz_page* p = page.get();
        const std::string out = (png_dir / ("page-" + std::to_string(i + 1) + ".png")).string();
        const char* out_c = out.c_str();
        mupdf::PixmapPtr pix(
            c, mupdf::call(c, [&] { return mupdf::render_everything(c, p, fz_scale(300.0f / 72, 300.0f / 72)); }));
        fz_pixmap* px = pix.get();
        mupdf::call(c, [&] {
            fz_set_pixmap_resolution(c, px, 300, 300);
            fz_save_pixmap_as_png(c, px, out_c);
        });
    }
}

// MuPDF alone: every page's text, then the same save options the engine uses.
void mupdf_alone(const fs::path& input, const fs::path& output)
{
    mupdf::Context ctx;
    mupdf::Document doc(ctx, input.string());
    for (int i = 0, n = doc.page_count(); i < n; ++i) {
        mupdf::Page page(doc, i);
        mupdf::whole_page_text(page, 0);
    }
    pdf_document* pdf = doc.pdf();
    const std::string out = output.string();
    fz_context* c = ctx.get();
    mupdf::call(c, [&] {
        pdf_write_options o = pdf_default_write_options;
        o.do_garbage = 4;
        o.do_compress = 1;
        o.do_clean = 1;
        pdf_save_document(c, pdf, out.c_str(), &o);
    });
}

double seconds(const std::function<void()>& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double engine_run(const fs::path& input, const RunTuning& tuning)
{
    RedactionOptions options;
    options.custom_words = {"Acme Corp"};
    RedactionResult r;
    const double s = seconds([&] { r = redact_tuned(input.string(), options, tuning); });
    if (!r.success) std::fprintf(stderr, "run failed: %s\n", r.detail.c_str());
    fs::remove(r.detail);
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int in_process(int pages, int rounds)
{
    const fs::path dir = fs::temp_directory_path() / "umbraveil-bench-redact";
    fs::create_directories(dir);
    write_dense(dir / "dense.pdf", pages);

    RunTuning no_page_check, no_file_check, no_kept_check;
    no_page_check.verify_pages = false;
    no_file_check.check_saved_file = false;
    no_kept_check.check_kept_text = false;
    std::vector<double> engine, unchecked, unsaved, unkept, alone;
    for (int round = 0; round < rounds; ++round) { // interleaved so drift hits all alike
        engine.push_back(engine_run(dir / "dense.pdf", RunTuning{}));
        unchecked.push_back(engine_run(dir / "dense.pdf", no_page_check));
        unsaved.push_back(engine_run(dir / "dense.pdf", no_file_check));
        unkept.push_back(engine_run(dir / "dense.pdf", no_kept_check));
        alone.push_back(seconds([&] { mupdf_alone(dir / "dense.pdf", dir / "alone.pdf"); }));
    }
    const double e = median(engine), u = median(unchecked), f = median(unsaved), k = median(unkept), a = median(alone);
    std::printf("pages: %d, rounds: %d (medians)\n", pages, rounds);
    std::printf("engine, checked:      %.3f s  %.1f pages/s\n", e, pages / e);
    std::printf("engine, no page check: %.3f s  %.1f pages/s\n", u, pages / u);
    std::printf("engine, no file check: %.3f s  %.1f pages/s\n", f, pages / f);
    std::printf("MuPDF text+save only: %.3f s  %.1f pages/s\n", a, pages / a);
    std::printf("engine / MuPDF alone: %.2fx\n", e / a);
    std::printf("after-apply check adds: %.1f %%\n", 100.0 * (e - u) / u);
    std::printf("saved-file check adds: %.1f %%\n", 100.0 * (e - f) / f);
    std::printf("kept-text check adds: %.1f %%\n", 100.0 * (e - k) / k);
    fs::remove_all(dir);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--dense") {
            write_dense(args[1], std::stoi(args[2]));
        } else if (args.size() == 4 && args[0] == "--scan") {
            write_scan(args[1], std::stoi(args[2]), args[3]);
        } else if (args.size() == 4 && args[0] == "--batch") {
            fs::create_directories(args[1]);
            for (int i = 0, n = std::stoi(args[2]); i < n; ++i)
                write_dense(fs::path(args[1]) / ("file-" + std::to_string(i + 1) + ".pdf"), std::stoi(args[3]));
        } else if (args.size() == 3 && args[0] == "--letter") {
            fixtures::Page page = dense_page(0);
            if (args[2] == "1")
                page.images.push_back(
                    {300, 700, 588, 786, {"Form W-4 copy", "Employee SSN 219-09-9999", "Signed Rosa Feld"}});
            fixtures::write_pdf(args[1], {page});
        } else if (args.size() == 4 && args[0] == "--letterhead") {
            std::vector<fixtures::Page> pages;
            for (int i = 0, n = std::stoi(args[2]); i < n; ++i) {
                pages.push_back(letter_page(i));
                if (args[3] == "1") pages.back().images.push_back({500, 0, 580, 60, {"ACME"}});
            }
            fixtures::write_pdf(args[1], pages);
        } else if (args.size() == 2 && args[0] == "--poster") {
            fixtures::write_pdf(args[1], {fixtures::chart_poster()});
        } else if (args.size() == 3 && args[0] == "--mupdf") {
            mupdf_alone(args[1], args[2]);
        } else if (args.size() <= 2 && (args.empty() || args[0][0] != '-')) {
            return in_process(args.size() > 0 ? std::stoi(args[0]) : 200, args.size() > 1 ? std::stoi(args[1]) : 3);
        } else {
            std::fprintf(stderr, "usage: see the comment at the top of bench/RedactBench.cpp\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_redact: %s\n", e.what());
        return 1;
    }
    return 0;
}

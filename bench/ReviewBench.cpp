// How the review window copes with a long document:
//  - from opening the review to the first page shown, against opening the file and drawing that
//    page directly on one thread, which is the least it can take;
//  - the longest time the interface thread goes without turning its event loop while the user
//    pages through the document faster than pages can be drawn, against the same window idle.
//
//   bench_review [pages] [rounds]   (default 2000 pages, 5 rounds)
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "LoopGapMeter.h"
#include "PDFRedactorApp.h"
#include "PagePreview.h"
#include "PdfFixtures.h"
#include "ReviewWindow.h"
#include "umbraveil/PageRenderer.h"

namespace fs = std::filesystem;
using umbraveil::app::PagePreview;
using umbraveil::app::PDFRedactorApp;
using umbraveil::app::ReviewWindow;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lets the event loop run for `ms` milliseconds.
void run_for(int ms)
{
    QTimer::singleShot(ms, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
}

// Runs the event loop until `done` holds, checking every millisecond.
template <class Fn> void run_until(Fn done)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) QCoreApplication::exit();
    });
    poll.start(1);
    QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int pages = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const fs::path dir = fs::temp_directory_path() / "umbraveil-bench-review";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path input = dir / "long.pdf";
    std::vector<fixtures::Page> sheets(static_cast<std::size_t>(pages));
    for (auto& page : sheets)
        for (int line = 0; line < 40; ++line)
            page.texts.push_back(
                {72, 80 + 16.0f * float(line), "Employee SSN 123-45-6789, phone 555-867-5309, line text"});
    fixtures::write_pdf(input, sheets);

    // Three matches on every page, where the text stands.
    umbraveil::RedactionPlan plan;
    plan.files.push_back({input.string(), {}, pages, {}});
    for (int p = 0; p < pages; ++p) {
        umbraveil::PagePlan page{p, 612, 792, false, {}, {}};
        for (int line = 0; line < 3; ++line) {
            const float y = 80 + 16.0f * float(line);
            page.matches.push_back(
                {umbraveil::Category::SSN, "123-45-6789", "Employee SSN 123-45-6789", {{160, y - 10, 230, y + 3}}});
        }
        plan.files[0].pages.push_back(std::move(page));
    }

    QApplication app(argc, argv);
    PDFRedactorApp window;
    window.show();
    run_for(300);

    std::vector<double> open_ms, direct_ms, paging_gap, idle_gap;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        ReviewWindow* review = window.review_plan(plan, {});
        auto* preview = review->findChild<PagePreview*>(QStringLiteral("page_preview"));
        run_until([&] { return preview->has_picture(); });
        open_ms.push_back(double(clock.nsecsElapsed()) / 1e6);

        // The same page drawn directly, at the scale the window chose.
        clock.restart();
        {
            umbraveil::PageRenderer renderer(input.string());
            renderer.render(0, static_cast<float>(preview->scale()));
        }
        direct_ms.push_back(double(clock.nsecsElapsed()) / 1e6);

        LoopGapMeter meter;
        meter.start();
        run_for(1000);
        meter.stop();
        idle_gap.push_back(meter.longest_ms());

        // One page every 5 ms for a second: far faster than pages are drawn.
        auto* next = review->findChild<QPushButton*>(QStringLiteral("next_page_btn"));
        QTimer pager;
        QObject::connect(&pager, &QTimer::timeout, [&] { next->click(); });
        meter.start();
        pager.start(5);
        run_for(1000);
        pager.stop();
        run_until([&] { return preview->has_picture(); });
        meter.stop();
        paging_gap.push_back(meter.longest_ms());
        std::printf("round %d: reached page %d of %d\n", round + 1, review->shown_page() + 1, pages);
        review->done(0);
        delete review;
    }

    const double open = median(open_ms), direct = median(direct_ms);
    const double paging = median(paging_gap), idle = median(idle_gap);
    std::printf("review of %d pages, medians of %d rounds\n", pages, rounds);
    std::printf("  open to first page shown: %.1f ms; open and draw directly: %.1f ms; ratio %.2f\n", open, direct,
                open / direct);
    std::printf("  longest event-loop gap paging: %.1f ms; idle: %.1f ms; ratio %.2f\n", paging, idle, paging / idle);
    return 0;
}

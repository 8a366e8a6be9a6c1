// How the desktop window behaves under load: the longest time the user-interface thread goes
// without turning its event loop while a 100-page batch runs, against the same measure on the
// idle window; and the time from starting the program to its first painted window, against a
// plain Qt main window started the same way.
//
//   bench_app [pages]         runs both measures (default 100 pages)
//   bench_app --show app|plain  (internal) starts, paints one window, prints "shown", exits
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Dialogs.h"
#include "LoopGapMeter.h"
#include "PDFRedactorApp.h"
#include "PdfFixtures.h"
#include "StartupCheck.h"

namespace fs = std::filesystem;
using umbraveil::app::PDFRedactorApp;

namespace {

// Prints "shown" once the window has been painted for the first time, then quits.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                std::puts("shown");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

int show_once(int argc, char** argv, bool full_app)
{
    FirstPaint watcher;
    if (full_app) {
        auto app = umbraveil::app::start_toolkit(argc, argv);
        if (!app) return 1;
        PDFRedactorApp window;
        window.installEventFilter(&watcher);
        window.show();
        return app->exec();
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(960, 760);
    window.installEventFilter(&watcher);
    window.show();
    return app.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time from starting a fresh process to its first painted window, median of `runs`.
double time_to_first_window(const QString& program, const QString& kind, int runs)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(program, {QStringLiteral("--show"), kind});
        while (!child.readAllStandardOutput().contains("shown")) {
            if (!child.waitForReadyRead(30000)) {
                std::fprintf(stderr, "the %s window never showed\n", qPrintable(kind));
                return -1;
            }
        }
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
        child.waitForFinished(10000);
    }
    return median(samples);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::string(argv[1]) == "--show") return show_once(argc, argv, std::string(argv[2]) == "app");

    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const fs::path dir = fs::temp_directory_path() / "umbraveil-bench-app";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path input = dir / "batch.pdf";
    std::vector<fixtures::Page> sheets(static_cast<std::size_t>(pages));
    for (auto& page : sheets)
        page.texts = {{72, 100, "Employee SSN 123-45-6789, phone 555-867-5309"},
                      {72, 140, "Mail jane.doe@example.com about Project Titan"},
                      {72, 180, "Card 4111 1111 1111 1111 on file for John Doe"}};
    fixtures::write_pdf(input, sheets);

    QApplication app(argc, argv);
    PDFRedactorApp window;
    window.show();
    umbraveil::app::set_file_dialog_answerer(
        [&](const umbraveil::app::FileDialogRequest&) { return QStringList{QString::fromStdString(input.string())}; });
    auto* const pick_btn = window.findChild<QPushButton*>(QStringLiteral("pick_btn"));
    auto* const redact_btn = window.findChild<QPushButton*>(QStringLiteral("redact_btn"));
    pick_btn->click();
    // Let the window finish its first layout and paint, which is start-up work, not the run's.
    QTimer::singleShot(500, &app, [] { QCoreApplication::exit(); });
    app.exec();

    // The summary box is dismissed as soon as it appears, like a user would.
    QTimer dismiss;
    bool finished = false;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            finished = true;
            box->button(QMessageBox::Ok)->click();
        }
    });
    dismiss.start(20);

    // The run lasts until the completion handler re-enables the redact button; the summary box
    // it then opens is measured apart, since building a dialog is not the batch's work.
    LoopGapMeter meter, whole;
    QElapsedTimer run_clock;
    double run_ms = 0;
    QTimer watch_end;
    QObject::connect(&watch_end, &QTimer::timeout, [&] {
        if (run_ms == 0 && redact_btn->isEnabled()) {
            meter.stop();
            run_ms = double(run_clock.nsecsElapsed()) / 1e6;
        }
    });
    meter.start();
    whole.start();
    run_clock.start();
    redact_btn->click();
    watch_end.start(0);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    whole.stop();
    watch_end.stop();
    if (run_ms == 0) {
        meter.stop();
        run_ms = double(run_clock.nsecsElapsed()) / 1e6;
    }
    const double run_gap = meter.longest_ms(), run_p99 = meter.p99_ms(), run_gap_at = meter.longest_end_ms();
    const std::size_t run_turns = meter.turns();
    const double whole_gap = whole.longest_ms();

    // The same window, idle, for as long as the run took.
    meter.start();
    QTimer::singleShot(static_cast<int>(run_ms), &app, [] { QCoreApplication::exit(); });
    app.exec();
    meter.stop();
    const double idle_gap = meter.longest_ms(), idle_p99 = meter.p99_ms();

    const QString self = QCoreApplication::applicationFilePath();
    const double plain_ms = time_to_first_window(self, QStringLiteral("plain"), 5);
    const double app_ms = time_to_first_window(self, QStringLiteral("app"), 5);

    std::printf("batch of %d pages: %.0f ms, %zu loop turns\n", pages, run_ms, run_turns);
    std::printf("longest event-loop gap during the run: %.2f ms, ending %.0f ms into it (p99 %.2f ms)\n", run_gap,
                run_gap_at, run_p99);
    std::printf("longest gap including opening the summary box: %.2f ms\n", whole_gap);
    std::printf("longest event-loop gap while idle:     %.2f ms (p99 %.2f ms)\n", idle_gap, idle_p99);
    std::printf("ratio run / idle (longest gap): %.2f\n", idle_gap > 0 ? run_gap / idle_gap : 0.0);
    std::printf("first window shown, median of 5: app %.1f ms, plain Qt main window %.1f ms, ratio %.2f\n", app_ms,
                plain_ms, plain_ms > 0 ? app_ms / plain_ms : 0.0);
    fs::remove_all(dir);
    return 0;
}

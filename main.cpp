// The desktop program: checks that it can run here, shows the main window with any files named
// on its command line selected, and ends when the window is closed.
#include <QApplication>
#include <QFile>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DesktopCommandLine.h"
#include "PDFRedactorApp.h"
#include "StartupCheck.h"
#include "umbraveil/LibraryVersions.h"
#include "umbraveil/RedactionEngine.h"

namespace {

umbraveil::app::DesktopArguments parse(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return umbraveil::app::parse_desktop_arguments(arguments);
}

void print(const QString& text, FILE* stream)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

} // namespace

int main(int argc, char** argv)
{
    // --help and --version answer without a display. Qt's own options are still in argv here,
    // so an unknown option is only judged once Qt has taken those out.
    {
        const umbraveil::app::DesktopArguments early = parse(argc, argv);
        if (early.show_help) {
            print(umbraveil::app::desktop_help_text(), stdout);
            return 0;
        }
        if (early.show_version) {
            print(QString::fromStdString(umbraveil::version_report("umbraveil")), stdout);
            return 0;
        }
    }

    std::unique_ptr<QApplication> app = umbraveil::app::start_toolkit(argc, argv);
    if (!app) return 1;
    // Wayland compositors match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.umbraveil.Umbraveil"));

    const umbraveil::app::DesktopArguments arguments = parse(argc, argv);
    if (!arguments.error.isEmpty()) {
        print(QStringLiteral("umbraveil: ") + arguments.error + QStringLiteral("\nTry 'umbraveil --help'.\n"), stderr);
        return 2;
    }

    int status = 0;
    {
        umbraveil::app::PDFRedactorApp window;
        window.show();
        // Once the window is up, so that a box about anything refused appears over it.
        if (!arguments.paths.isEmpty())
            QMetaObject::invokeMethod(
                &window, [&window, paths = arguments.paths] { window.open_paths(paths); }, Qt::QueuedConnection);
        status = app->exec();
    }
    // Closing the window severed the link to any run still going, so its worker gives up at the
    // engine's next callback and the engine discards the unfinished output. A page being read by
    // OCR can take a while; past a short grace period the program ends without the worker.
    if (!umbraveil::app::wait_for_batch_workers(std::chrono::seconds(3))) {
        umbraveil::discard_unfinished_outputs();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

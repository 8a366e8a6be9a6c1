// The desktop program: checks that it can run here, shows the main window and ends when the
// window is closed.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PDFRedactorApp.h"
#include "StartupCheck.h"
#include "umbraveil/RedactionEngine.h"

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app = umbraveil::app::start_toolkit(argc, argv);
    if (!app) return 1;

    int status = 0;
    {
        umbraveil::app::PDFRedactorApp window;
        window.show();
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

#include "StartupCheck.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "umbraveil/RedactionEngine.h"

namespace umbraveil::app {

QStringList MISSING_LIBS;

namespace {

QtMessageHandler previous_handler = nullptr;

void report(const QStringList& missing)
{
    const QByteArray text = missing_components_message(missing).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool pdf_engine_works()
{
    try {
        return umbraveil::pdf_engine_available();
    } catch (...) {
        return false;
    }
}

// Qt ends the process with qFatal when its platform plugin cannot start (no such plugin, or a
// display that does not answer). While the application object is being made, that becomes the
// missing-toolkit report instead of an abort.
void fatal_to_report(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (previous_handler) previous_handler(type, context, message);
        return;
    }
    const QByteArray reason = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", reason.constData());
    MISSING_LIBS.append(TOOLKIT_COMPONENT);
    if (!pdf_engine_works()) MISSING_LIBS.append(PDF_ENGINE_COMPONENT);
    report(MISSING_LIBS);
    std::_Exit(1);
}

// Qt would choose xcb or Wayland on this kind of system, and both need a display server named in
// the environment; without one the platform plugin cannot start at all.
bool display_named_in_environment()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
#else
    return true;
#endif
}

} // namespace

QString missing_components_message(const QStringList& missing)
{
    QStringList lines{QStringLiteral("Umbraveil cannot start because the following libraries are missing:"), QString()};
    for (const QString& name : missing)
        lines << QStringLiteral("\u2022 ") + name;
    lines << QString() << QStringLiteral("Install them with:") << QString()
          << QStringLiteral("sudo apt-get install libqt6widgets6 qt6-qpa-plugins libmupdf-dev");
    return lines.join('\n');
}

std::unique_ptr<QApplication> start_toolkit(int& argc, char** argv)
{
    MISSING_LIBS.clear();
    std::unique_ptr<QApplication> app;
    if (display_named_in_environment()) {
        previous_handler = qInstallMessageHandler(fatal_to_report);
        app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previous_handler);
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        if (!app->style() || !fusion) MISSING_LIBS.append(TOOLKIT_COMPONENT);
    } else {
        MISSING_LIBS.append(TOOLKIT_COMPONENT);
    }
    if (!pdf_engine_works()) MISSING_LIBS.append(PDF_ENGINE_COMPONENT);
    if (MISSING_LIBS.isEmpty()) return app;

    report(MISSING_LIBS);
    if (app) {
        // The printed report stands even if the box cannot be shown.
        try {
            QMessageBox::critical(nullptr, QStringLiteral("Missing Dependencies"),
                                  missing_components_message(MISSING_LIBS));
        } catch (...) {
        }
    }
    return nullptr;
}

} // namespace umbraveil::app

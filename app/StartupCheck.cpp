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
// What Qt said while the application object was being made. It is passed on only when it helps:
// for a missing display the plain message says it better.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category; // Qt's categories and source names are literals that outlive the message
    QString text;
};
QList<HeldMessage> held_messages;
bool display_refused = false;

void print(const QString& text, FILE* stream)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool pdf_engine_works()
{
    try {
        return umbraveil::pdf_engine_available();
    } catch (...) {
        return false;
    }
}

// Without a display nothing is wrong with what is installed; only the PDF engine can still be
// missing, and then that is said too.
[[noreturn]] void end_without_display()
{
    print(NO_DISPLAY_MESSAGE, stderr);
    if (!pdf_engine_works()) print(missing_components_message({PDF_ENGINE_COMPONENT}), stdout);
    std::_Exit(1);
}

// The platform plugins say so when the display server named in the environment does not answer
// (xcb: "could not connect to display :N"; Wayland: "Failed to create wl_display").
bool says_display_refused(const QString& message)
{
    return message.contains(QStringLiteral("connect to display"), Qt::CaseInsensitive) ||
           message.contains(QStringLiteral("wl_display"), Qt::CaseInsensitive);
}

// Qt ends the process with qFatal when its platform plugin cannot start (no such plugin, a
// plugin whose libraries are missing, or a display that does not answer). While the application
// object is being made, that becomes a plain report instead of an abort.
void fatal_to_report(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (says_display_refused(message)) display_refused = true;
        held_messages.append({type, context.file, context.line, context.function, context.category, message});
        return;
    }
    if (display_refused) end_without_display();
    for (const HeldMessage& held : held_messages)
        print(held.text, stderr);
    print(message, stderr);
    MISSING_LIBS.append(TOOLKIT_COMPONENT);
    if (!pdf_engine_works()) MISSING_LIBS.append(PDF_ENGINE_COMPONENT);
    print(missing_components_message(MISSING_LIBS), stdout);
    std::_Exit(1);
}

// Qt would choose xcb or Wayland on this kind of system, and both need a display server named in
// the environment; without one (as over ssh without X forwarding) the platform plugin cannot
// start at all.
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
    if (!display_named_in_environment()) end_without_display();

    held_messages.clear();
    display_refused = false;
    previous_handler = qInstallMessageHandler(fatal_to_report);
    // With Qt's GTK theme plugin (a GNOME desktop's choice) GTK starts its own bridge to the
    // accessibility bus inside this process, and that one answers for the application with no
    // windows at all: a screen reader would find none of ours. Qt's own bridge speaks for them.
    qputenv("NO_AT_BRIDGE", "1");
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous_handler);
    // The toolkit started after all: what it said on the way is for whoever reads the output.
    for (const HeldMessage& held : held_messages)
        qt_message_output(held.type, QMessageLogContext(held.file, held.line, held.function, held.category), held.text);
    held_messages.clear();

    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!app->style() || !fusion) MISSING_LIBS.append(TOOLKIT_COMPONENT);
    if (!pdf_engine_works()) MISSING_LIBS.append(PDF_ENGINE_COMPONENT);
    if (MISSING_LIBS.isEmpty()) return app;

    print(missing_components_message(MISSING_LIBS), stdout);
    // The printed report stands even if the box cannot be shown.
    try {
        QMessageBox::critical(nullptr, QStringLiteral("Missing Dependencies"),
                              missing_components_message(MISSING_LIBS));
    } catch (...) {
    }
    return nullptr;
}

} // namespace umbraveil::app

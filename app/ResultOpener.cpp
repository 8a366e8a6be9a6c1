/*
 * Builds the command that opens or reveals a path as plain data, then starts it in a separate
 * step, so command building touches no process. The platform is a parameter of the builders, which
 * lets one desktop's commands be checked on another. launch_detached takes the result and either
 * hands it to the interceptor, calls the Windows shell, or starts a detached process.
 */
#include "ResultOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <shellapi.h>
#include <windows.h>
#endif

namespace umbraveil::app {

Platform current_platform()
{
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

LaunchCommand open_command(Platform platform, const QString& path)
{
    switch (platform) {
    case Platform::Windows:
        return {QString(), {path}};
    case Platform::MacOS:
        return {QStringLiteral("open"), {path}};
    case Platform::Other:
        break;
    }
    return {QStringLiteral("xdg-open"), {path}};
}

LaunchCommand reveal_command(Platform platform, const QString& path)
{
    switch (platform) {
    case Platform::Windows: {
        // Explorer's /select, takes backslashes and the path in the same argument: C:/out/a.pdf
        // gives /select,C:\out\a.pdf.
        QString native = path;
        native.replace('/', '\\');
        return {QStringLiteral("explorer.exe"), {QStringLiteral("/select,") + native}};
    }
    case Platform::MacOS:
        return {QStringLiteral("open"), {QStringLiteral("-R"), path}};
    case Platform::Other:
        break;
    }
    // xdg-open cannot select a file, so the file manager opens on the folder that holds it.
    const qsizetype slash = path.lastIndexOf('/');
    // /home/u/a.pdf opens /home/u. For /a.pdf the slash is at 0 and left(0) would be empty, so the
    // root is named outright.
    return {QStringLiteral("xdg-open"), {slash <= 0 ? QStringLiteral("/") : path.left(slash)}};
}

namespace {
std::function<void(const LaunchCommand&)>& interceptor()
{
    static std::function<void(const LaunchCommand&)> instance;
    return instance;
}
} // namespace

void set_launch_interceptor(std::function<void(const LaunchCommand&)> intercept)
{
    interceptor() = std::move(intercept);
}

void launch_detached(const LaunchCommand& command)
{
    // Checked before the empty-program case, so the Windows default action is intercepted too.
    if (interceptor()) {
        interceptor()(command);
        return;
    }
    if (command.program.isEmpty()) {
#ifdef Q_OS_WIN
        const std::wstring file = command.arguments.value(0).toStdWString();
        const auto code =
            reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success as a value above 32; the reason must be read before
        // another call replaces the last error.
        if (code <= 32) {
            wchar_t buffer[512] = {};
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                           buffer, 511, nullptr);
            throw std::runtime_error(QString::fromWCharArray(buffer).trimmed().toStdString());
        }
        return;
#else
        throw std::runtime_error("no default-action launcher on this platform");
#endif
    }
    // Qt starts detached programs through an intermediate child that it reaps itself, so the
    // program is adopted by the system and no zombie is left behind.
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) throw std::runtime_error(process.errorString().toStdString());
}

} // namespace umbraveil::app

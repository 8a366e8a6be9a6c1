// Opening a result file in its default application, or showing it in the file manager, with the
// program each desktop uses for that.
#pragma once

#include <QString>
#include <QStringList>

namespace umbraveil::app {

enum class Platform { Windows, MacOS, Other };

Platform current_platform();

// A program and its arguments, passed to it one by one and never through a shell. An empty
// program stands for the Windows shell's default action on `arguments[0]`.
struct LaunchCommand {
    QString program;
    QStringList arguments;
    bool operator==(const LaunchCommand&) const = default;
};

LaunchCommand open_command(Platform platform, const QString& path);
// `path` must already be absolute and normalised.
LaunchCommand reveal_command(Platform platform, const QString& path);

// Starts the command without waiting for it; throws std::runtime_error with the platform's
// reason when it cannot be started.
void launch_detached(const LaunchCommand& command);

} // namespace umbraveil::app

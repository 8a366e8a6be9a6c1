// Opening a result file in its default application, or showing it in the file manager, with the
// program each desktop uses for that.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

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

// While set, commands are handed to `interceptor` instead of being started, so a test sees at
// once whether anything would have been started. Reset with an empty function.
void set_launch_interceptor(std::function<void(const LaunchCommand&)> interceptor);

} // namespace umbraveil::app

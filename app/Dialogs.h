// The dialogs the window opens. The file dialog has a seam so that tests can answer it; message
// boxes are real modal boxes, which tests read and dismiss like a user.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace umbraveil::app {

struct FileDialogRequest {
    QString title;
    QStringList filters; // in the order offered; the first is in force when the dialog opens
};

// Shows the modal multi-file open dialog; returns the chosen paths, empty when cancelled.
QStringList ask_open_file_names(QWidget* parent, const FileDialogRequest& request);

// Replaces the platform dialog with `answer` until it is reset with an empty function.
void set_file_dialog_answerer(std::function<QStringList(const FileDialogRequest&)> answer);

enum class BoxKind { Information, Warning, Error };

// Shows a modal box with one OK button and returns once it is dismissed.
void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

} // namespace umbraveil::app

// The dialogs the window opens. Each has a seam through which a test answers it in advance (as
// KeePassXC's MessageBox::setNextAnswer and FileDialog do), so tests never wait for a dialog to
// appear and never press its buttons from a timer.
#pragma once

#include <QMessageBox>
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

struct SaveDialogRequest {
    QString title;
    QString suggested;   // the path the dialog opens with
    QStringList filters; // in the order offered; the first is in force when the dialog opens
};

struct SaveDialogAnswer {
    QString path;   // empty when cancelled
    QString filter; // the filter in force when the user pressed "Save"
};

// Shows the modal save dialog, which asks before replacing a file the user picked.
SaveDialogAnswer ask_save_file_name(QWidget* parent, const SaveDialogRequest& request);

// Replaces the platform dialog with `answer` until it is reset with an empty function.
void set_save_dialog_answerer(std::function<SaveDialogAnswer(const SaveDialogRequest&)> answer);

enum class BoxKind { Information, Warning, Error, Question };

// Everything a message box shows, and where.
struct MessageBoxRequest {
    QWidget* parent = nullptr;
    BoxKind kind = BoxKind::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::Ok;
};

class MessageBox {
public:
    using Button = QMessageBox::StandardButton;

    // Shows the modal box and returns the button that dismissed it.
    static Button show(const MessageBoxRequest& request);
    // A box with a single OK button.
    static void inform(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

    // The next box is not shown: it returns `answer` at once, as if the user had pressed it.
    // Answers given in a row are used by the boxes that follow, in turn.
    static void setNextAnswer(Button answer);
    // While an observer is set, no box is shown at all. Each box is handed to the observer at the
    // moment it would open, then takes the next answer given, or else its default button; so a
    // box nobody expected is counted by the test instead of blocking it.
    static void setObserver(std::function<void(const MessageBoxRequest&)> observer);
    // Answers given and not yet used; a test checks that none is left over.
    static int pendingAnswers();
};

} // namespace umbraveil::app

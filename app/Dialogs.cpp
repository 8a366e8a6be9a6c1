/*
 * Opens the file, save and message dialogs, each after consulting a replacement held in a
 * function-local static. The file and save dialogs hand the request to their answerer when one is
 * set. A message box goes to the observer first, then takes a queued answer, and is built on
 * screen only when neither is present. This state is shared by the whole process and has no lock,
 * so it stays set until it is replaced or used up.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <deque>

namespace umbraveil::app {

namespace {
std::function<QStringList(const FileDialogRequest&)>& file_answerer()
{
    // Empty until a setter fills it, and an empty function tests false, which selects the platform
    // dialog.
    static std::function<QStringList(const FileDialogRequest&)> instance;
    return instance;
}

std::function<SaveDialogAnswer(const SaveDialogRequest&)>& save_answerer()
{
    static std::function<SaveDialogAnswer(const SaveDialogRequest&)> instance;
    return instance;
}

// The answers are a queue, first in, first out; the observer stays until replaced.
struct BoxSeam {
    std::deque<MessageBox::Button> answers;
    std::function<void(const MessageBoxRequest&)> observer;
};

BoxSeam& box_seam()
{
    static BoxSeam instance;
    return instance;
}

QMessageBox::Icon icon_of(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Information:
        return QMessageBox::Information;
    case BoxKind::Warning:
        return QMessageBox::Warning;
    case BoxKind::Error:
        return QMessageBox::Critical;
    case BoxKind::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new kind is left out.
    return QMessageBox::NoIcon;
}
} // namespace

QStringList ask_open_file_names(QWidget* parent, const FileDialogRequest& request)
{
    if (file_answerer()) return file_answerer()(request);
    // Qt expects the filters in one string, parted by ";;".
    const QString filters = request.filters.join(QStringLiteral(";;"));
    return QFileDialog::getOpenFileNames(parent, request.title, QString(), filters, nullptr);
}

void set_file_dialog_answerer(std::function<QStringList(const FileDialogRequest&)> answer)
{
    file_answerer() = std::move(answer);
}

SaveDialogAnswer ask_save_file_name(QWidget* parent, const SaveDialogRequest& request)
{
    if (save_answerer()) return save_answerer()(request);
    SaveDialogAnswer answer;
    // Passed in as the filter to start with and overwritten by the dialog with the one chosen.
    // value(0) gives an empty string for an empty list, where indexing would be invalid.
    answer.filter = request.filters.value(0);
    answer.path = QFileDialog::getSaveFileName(parent, request.title, request.suggested,
                                               request.filters.join(QStringLiteral(";;")), &answer.filter);
    return answer;
}

void set_save_dialog_answerer(std::function<SaveDialogAnswer(const SaveDialogRequest&)> answer)
{
    save_answerer() = std::move(answer);
}

MessageBox::Button MessageBox::show(const MessageBoxRequest& request)
{
    BoxSeam& seam = box_seam();
    // Called before the queue is looked at, so an observer may queue the answer to the very box it
    // is being shown.
    if (seam.observer) seam.observer(request);
    if (!seam.answers.empty()) {
        const Button answer = seam.answers.front();
        seam.answers.pop_front();
        return answer;
    }
    // With an observer set and the queue empty, the default button stands in, so nothing blocks in
    // exec().
    if (seam.observer) return request.default_button;

    QMessageBox box(icon_of(request.kind), request.title, request.text, request.buttons, request.parent);
    box.setObjectName(QStringLiteral("message_box"));
    box.setDefaultButton(request.default_button);
    // Assistive technology announces the box by its title and reads its text with it.
    box.setAccessibleName(request.title);
    box.setAccessibleDescription(request.text);
    return static_cast<Button>(box.exec());
}

void MessageBox::inform(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    show({parent, kind, title, text, QMessageBox::Ok, QMessageBox::Ok});
}

void MessageBox::setNextAnswer(Button answer)
{
    box_seam().answers.push_back(answer);
}

void MessageBox::setObserver(std::function<void(const MessageBoxRequest&)> observer)
{
    box_seam().observer = std::move(observer);
}

int MessageBox::pendingAnswers()
{
    return static_cast<int>(box_seam().answers.size());
}

} // namespace umbraveil::app

#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace umbraveil::app {

namespace {
std::function<QStringList(const FileDialogRequest&)>& answerer()
{
    static std::function<QStringList(const FileDialogRequest&)> instance;
    return instance;
}
} // namespace

QStringList ask_open_file_names(QWidget* parent, const FileDialogRequest& request)
{
    if (answerer()) return answerer()(request);
    const QString filters = request.filters.join(QStringLiteral(";;"));
    return QFileDialog::getOpenFileNames(parent, request.title, QString(), filters, nullptr);
}

void set_file_dialog_answerer(std::function<QStringList(const FileDialogRequest&)> answer)
{
    answerer() = std::move(answer);
}

void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    const QMessageBox::Icon icon = kind == BoxKind::Information ? QMessageBox::Information
                                   : kind == BoxKind::Warning   ? QMessageBox::Warning
                                                                : QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("message_box"));
    box.setAccessibleName(title);
    box.setAccessibleDescription(text);
    box.exec();
}

} // namespace umbraveil::app

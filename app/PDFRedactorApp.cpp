// The main window as a whole: made once, it loads the icon, lays out the header and the
// scrolling column of cards, and takes documents dropped on it or named to the program.
#include "PDFRedactorApp.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "AppIcon.h"
#include "Dialogs.h"
#include "PathIntake.h"
#include "ReviewWindow.h"
#include "Theme.h"

namespace umbraveil::app {

PDFRedactorApp::PDFRedactorApp(QWidget* parent) : QMainWindow(parent)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::apply_dark_appearance(*app);
    setObjectName(QStringLiteral("PDFRedactorApp"));
    setWindowTitle(QStringLiteral("Umbraveil \u2014 PDF Redactor & Anonymizer"));
    setAccessibleName(QStringLiteral("Umbraveil"));
    resize(960, 760);
    setMinimumSize(840, 660);
    run_receiver_ = new QObject(this);
    run_receiver_->setObjectName(QStringLiteral("run_receiver"));
    _load_icons();
    _build_ui();
    // Files dropped anywhere on the window are selected. The two text boxes would take a drop
    // as text, so their drops of files come here too.
    setAcceptDrops(true);
    for (QPlainTextEdit* box : {custom_words_box, log_box})
        box->viewport()->installEventFilter(this);
}

PDFRedactorApp::~PDFRedactorApp()
{
    // A run still going must not post to, or wait for, a window that no longer exists.
    if (run_link_) run_link_->sever();
}

void PDFRedactorApp::_load_icons()
{
    app_icon = load_app_icon(data_directory());
    header_icon = every_fifth_pixel(app_icon);
    const QIcon icon(QPixmap::fromImage(app_icon));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void PDFRedactorApp::_build_ui()
{
    setStyleSheet(theme::window_style_sheet());

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QFrame(central);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(64);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(24, 10, 24, 10);
    header_layout->setSpacing(0);

    auto* title_container = new QFrame(header);
    title_container->setObjectName(QStringLiteral("title_container"));
    auto* title_layout = new QHBoxLayout(title_container);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(0);
    auto* icon_label = new QLabel(title_container);
    icon_label->setObjectName(QStringLiteral("header_icon_label"));
    icon_label->setFixedSize(36, 36);
    icon_label->setAlignment(Qt::AlignCenter);
    icon_label->setPixmap(QPixmap::fromImage(header_icon));
    title_layout->addWidget(icon_label);
    title_layout->addSpacing(8);
    auto* title = new QLabel(QStringLiteral("Umbraveil"), title_container);
    title->setObjectName(QStringLiteral("app_title"));
    title_layout->addWidget(title);
    title_layout->addSpacing(8);
    auto* subtitle = new QLabel(QStringLiteral("\u2014 Offline PDF Redaction + OCR"), title_container);
    subtitle->setObjectName(QStringLiteral("app_subtitle"));
    title_layout->addWidget(subtitle);
    header_layout->addWidget(title_container);
    header_layout->addStretch(1);
    outer->addWidget(header);

    auto* frame_holder = new QWidget(central);
    auto* holder_layout = new QVBoxLayout(frame_holder);
    holder_layout->setContentsMargins(24, 20, 24, 20);
    main_frame = new QScrollArea(frame_holder);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    main_frame->setWidgetResizable(true);
    main_frame->setFrameShape(QFrame::NoFrame);
    main_frame->setFocusPolicy(Qt::NoFocus); // a nameless container; its controls take focus
    main_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("main_frame_content"));
    cards_layout_ = new QVBoxLayout(content);
    // Every card keeps 4 to each side and 16 below it.
    cards_layout_->setContentsMargins(4, 0, 4, 16);
    cards_layout_->setSpacing(16);
    main_frame->setWidget(content);
    holder_layout->addWidget(main_frame);
    outer->addWidget(frame_holder, 1);
    setCentralWidget(central);

    _build_file_picker_card();
    _build_pii_options_card();
    _build_custom_words_card();
    _build_action_card();
    _build_log_box();
}

QFrame* PDFRedactorApp::_new_card()
{
    auto* card = new QFrame(cards_layout_->parentWidget());
    card->setProperty("role", "card");
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    cards_layout_->addWidget(card);
    return card;
}

void PDFRedactorApp::open_paths(const QStringList& paths)
{
    _take_intake(take_pdfs(paths));
    _focus_first_control();
}

// Focus goes to the first control that matters, choosing files until some are chosen and then
// redacting them; a control the user went to is left alone.
void PDFRedactorApp::_focus_first_control()
{
    QWidget* focus = focusWidget();
    if (focus && focus != pick_btn && focus != redact_btn) return;
    (selected_files.isEmpty() ? pick_btn : redact_btn)->setFocus(Qt::OtherFocusReason);
}

void PDFRedactorApp::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusWidget()) _focus_first_control();
}

ReviewWindow* PDFRedactorApp::review_plan(umbraveil::RedactionPlan plan,
                                          std::function<void(umbraveil::RedactionPlan)> on_apply)
{
    auto* review = new ReviewWindow(std::move(plan), std::move(on_apply), this);
    review->setWindowModality(Qt::WindowModal);
    connect(review, &QDialog::finished, review, &QObject::deleteLater);
    review->show();
    return review;
}

void PDFRedactorApp::_take_intake(const PathIntake& intake)
{
    if (!intake.pdfs.isEmpty()) _select_files(intake.pdfs);
    if (!intake.refused.isEmpty())
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("Files Not Added"), refusal_text(intake.refused));
}

// While a run is under way the selection cannot change, so nothing may be dropped then.
bool PDFRedactorApp::_accepts_drag(const QMimeData* mime) const
{
    return mime && mime->hasUrls() && pick_btn->isEnabled();
}

void PDFRedactorApp::dragEnterEvent(QDragEnterEvent* event)
{
    if (_accepts_drag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PDFRedactorApp::dragMoveEvent(QDragMoveEvent* event)
{
    if (_accepts_drag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PDFRedactorApp::dropEvent(QDropEvent* event)
{
    if (!_accepts_drag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The program the files come from waits until the drop returns; a message box about what
    // was refused must not hold it up, so the drop is taken once the event loop is back.
    QMetaObject::invokeMethod(
        this, [this, intake = take_pdfs(event->mimeData()->urls())] { _take_intake(intake); }, Qt::QueuedConnection);
}

bool PDFRedactorApp::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool drag = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
    // Text dragged within or into a text box stays the box's own business.
    if (!drag || !static_cast<QDropEvent*>(event)->mimeData()->hasUrls())
        return QMainWindow::eventFilter(watched, event);
    switch (type) {
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        break;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
        break;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        break;
    default:
        break;
    }
    return true;
}

} // namespace umbraveil::app

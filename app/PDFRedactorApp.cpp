#include "PDFRedactorApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "AppIcon.h"
#include "Buttons.h"
#include "CategoryChoices.h"
#include "Dialogs.h"
#include "FractionProgressBar.h"
#include "PathIntake.h"
#include "ReportFile.h"
#include "ResultOpener.h"
#include "ReviewWindow.h"
#include "SelectionText.h"
#include "Theme.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil::app {

namespace {

const QString kNoFiles = QStringLiteral("No PDF files selected yet.");
const QString kEquals = QString(48, QChar('='));

QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* make_label(const QString& text, const char* role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("role", role);
    return label;
}

// A frame that only arranges its children; the card's own fill shows through.
QFrame* make_row(const QString& name, QWidget* parent)
{
    auto* row = new QFrame(parent);
    row->setObjectName(name);
    row->setProperty("role", "row");
    return row;
}

QString base_name(const QString& path)
{
    return QString::fromStdString(std::filesystem::path(path.toStdString()).filename().string());
}

QString summary_text(int completed, int total, int failed, const RedactionStats& totals)
{
    QStringList lines{
        QStringLiteral("Files completed: %1 of %2").arg(completed).arg(total),
        QStringLiteral("Files failed: %1").arg(failed),
        QStringLiteral("Total redactions: %1").arg(totals.at("Total Redactions")),
        QStringLiteral("OCR pages processed: %1").arg(totals.at("OCR Pages")),
        QStringLiteral("Pages processed: %1").arg(totals.at("Pages Processed")),
        QString(),
        QStringLiteral("SSN: %1").arg(totals.at("SSN")),
        QStringLiteral("Phone: %1").arg(totals.at("Phone")),
        QStringLiteral("Email: %1").arg(totals.at("Email")),
        QStringLiteral("Credit Cards: %1").arg(totals.at("Credit Cards")),
        QStringLiteral("Custom Words: %1").arg(totals.at("Custom Words")),
    };
    // The categories a user turned on, and areas marked by hand in a reviewed run, are listed
    // only in runs that had them; without them the summary reads as ever.
    for (const auto& [key, count] : totals.entries()) {
        const auto category = umbraveil::category_from_key(key);
        if (!category || (!umbraveil::is_optional(*category) && *category != umbraveil::Category::ManualAreas))
            continue;
        const std::string_view label = umbraveil::category_info(*category).label;
        lines << QStringLiteral("%1: %2").arg(QString::fromUtf8(label.data(), qsizetype(label.size()))).arg(count);
    }
    return lines.join('\n');
}

// One line per failed file: a bullet, its base name and why it failed.
QString failure_lines(const std::vector<const BatchFileResult*>& failed)
{
    QStringList lines;
    for (const BatchFileResult* r : failed)
        lines << QStringLiteral("\u2022 %1: %2")
                     .arg(base_name(QString::fromStdString(r->input)), QString::fromStdString(r->result));
    return lines.join('\n');
}

} // namespace

QString format_log_entry(const QTime& time, const QString& text)
{
    return QStringLiteral("[") + time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + text +
           QStringLiteral("\n");
}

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

// ---- Card 1: documents ----------------------------------------------------------------------

void PDFRedactorApp::_build_file_picker_card()
{
    QFrame* card = _new_card();
    card->setObjectName(QStringLiteral("file_picker_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(0);

    layout->addWidget(make_label(QStringLiteral("1. Select Documents"), "card_title", card), 0, Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(make_label(QStringLiteral("Select one or many PDFs. Image-only pages are detected and "
                                                "processed with local OCR automatically."),
                                 "description", card),
                      0, Qt::AlignLeft);
    layout->addSpacing(10);

    QFrame* content_row = make_row(QStringLiteral("content_row"), card);
    auto* row = new QHBoxLayout(content_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    pick_btn = make_button(QStringLiteral("pick_btn"), QStringLiteral("\U0001F4C2 Choose PDF File(s)"),
                           QStringLiteral("Choose PDF files"), content_row);
    pick_btn->setFixedSize(180, 40);
    set_shortcut(pick_btn, QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Choose PDF files"));
    connect(pick_btn, &QPushButton::clicked, this, &PDFRedactorApp::_choose_files);
    row->addWidget(pick_btn);
    row->addSpacing(16);
    file_label = new QLabel(content_row);
    file_label->setObjectName(QStringLiteral("file_label"));
    // No accessible name: assistive technology then reads the label's own text, which is what
    // the user needs to hear, and is told when it changes.
    file_label->setAccessibleDescription(QStringLiteral("Selected files"));
    file_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    file_label->setWordWrap(false);
    file_label->setTextFormat(Qt::PlainText);
    file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(file_label, 1);
    clear_file_btn = make_button(QStringLiteral("clear_file_btn"), QStringLiteral("\u2715"),
                                 QStringLiteral("Clear selected files"), content_row);
    clear_file_btn->setFixedSize(36, 36);
    clear_file_btn->setToolTip(QStringLiteral("Clear selected files"));
    clear_file_btn->hide();
    row->addSpacing(8);
    row->addWidget(clear_file_btn);
    connect(clear_file_btn, &QPushButton::clicked, this, &PDFRedactorApp::_clear_files);
    layout->addWidget(content_row);
    _set_file_label(kNoFiles, theme::TEXT_MUTED);
}

void PDFRedactorApp::_set_file_label(const QString& text, const char* colour)
{
    file_label->setText(text);
    QPalette palette = file_label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    file_label->setPalette(palette);
}

void PDFRedactorApp::_choose_files()
{
    const QStringList chosen =
        ask_open_file_names(this, {QStringLiteral("Select PDF Documents to Redact"),
                                   {QStringLiteral("PDF Documents (*.pdf)"), QStringLiteral("All Files (*.*)")}});
    if (chosen.isEmpty()) return;
    _select_files(chosen);
}

void PDFRedactorApp::_select_files(const QStringList& paths)
{
    selected_files.clear();
    for (const QString& path : paths)
        selected_files << QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));

    // A file that vanished since the dialog counts as empty; the run reports it as not found.
    std::uint64_t total = 0;
    for (const QString& path : selected_files)
        total += static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(path).size()));
    _set_file_label(selection_label(selected_files, total), theme::TEXT_BRIGHT);
    clear_file_btn->show();
    _append_log(QStringLiteral("Selected %1 document(s) for redaction.").arg(selected_files.size()));
}

void PDFRedactorApp::_clear_files()
{
    selected_files.clear();
    _set_file_label(kNoFiles, theme::TEXT_MUTED);
    clear_file_btn->hide();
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
bool PDFRedactorApp::_accepts_drag(const QMimeData* data) const
{
    return data && data->hasUrls() && pick_btn->isEnabled();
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

// ---- Card 2: categories ---------------------------------------------------------------------

void PDFRedactorApp::_build_pii_options_card()
{
    QFrame* card = _new_card();
    card->setObjectName(QStringLiteral("pii_options_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 18);
    layout->setSpacing(0);
    layout->addWidget(make_label(QStringLiteral("2. Standard PII Redaction Checkboxes"), "card_title", card), 0,
                      Qt::AlignLeft);
    layout->addSpacing(8);
    layout->addWidget(make_label(QStringLiteral("Select which sensitive patterns should be permanently redacted "
                                                "with opaque black rectangles:"),
                                 "description", card),
                      0, Qt::AlignLeft);
    layout->addSpacing(12);

    const auto make_grid = [&](const char* name) {
        auto* frame = new QFrame(card);
        frame->setObjectName(QString::fromLatin1(name));
        auto* cells = new QGridLayout(frame);
        // Each cell keeps 6 on every side: 6 at the frame's edges, 12 between neighbours.
        cells->setContentsMargins(6, 6, 6, 6);
        cells->setHorizontalSpacing(12);
        cells->setVerticalSpacing(12);
        cells->setColumnStretch(0, 1);
        cells->setColumnStretch(1, 1);
        layout->addWidget(frame);
        return std::pair{frame, cells};
    };
    // One cell per category: its tick box, and its hint under it.
    const auto add_cell = [this](QFrame* frame, QGridLayout* cells, int i, umbraveil::Category c, bool ticked) {
        const umbraveil::CategoryInfo& category = umbraveil::category_info(c);
        auto* cell = new QFrame(frame);
        cell->setObjectName(QStringLiteral("cell_") + text_of(category.key));
        cell->setProperty("role", "cell");
        // Ignoring the contents' width keeps both columns equally wide at any window width.
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(14, 10, 14, 10);
        cell_layout->setSpacing(2);

        auto* box = new QCheckBox(text_of(category.label), cell);
        box->setObjectName(QStringLiteral("check_vars.") + text_of(category.key));
        box->setAccessibleName(text_of(category.label));
        box->setAccessibleDescription(text_of(category.hint));
        box->setProperty("role", "category");
        box->setProperty("indicator_size", 20);
        box->setProperty("tick_fill", theme::GREEN);
        box->setProperty("tick_hover", theme::GREEN_HOVER);
        box->setProperty("box_border", "#484f58");
        box->setFocusPolicy(Qt::StrongFocus);
        box->setChecked(ticked);
        cell_layout->addWidget(box, 0, Qt::AlignLeft);

        auto* hint = make_label(text_of(category.hint), "hint", cell);
        hint->setContentsMargins(38 - 14, 0, 38 - 14, 0);
        cell_layout->addWidget(hint, 0, Qt::AlignLeft);

        cells->addWidget(cell, i / 2, i % 2, Qt::AlignTop);
        check_vars.emplace_back(std::string(category.key), box);
        return box;
    };
    const auto [grid_frame, grid] = make_grid("grid_frame");
    for (int i = 0; i < static_cast<int>(umbraveil::BUILT_IN_CATEGORIES.size()); ++i)
        add_cell(grid_frame, grid, i, umbraveil::BUILT_IN_CATEGORIES[i], true);

    // The categories that are off by default, in a group of their own; what the user ticks is
    // what the next start shows.
    layout->addSpacing(12);
    layout->addWidget(make_label(QStringLiteral("More categories, off until you tick them:"), "description", card), 0,
                      Qt::AlignLeft);
    layout->addSpacing(6);
    const auto [optional_frame, optional_grid] = make_grid("optional_grid_frame");
    const std::vector<umbraveil::Category> remembered = remembered_optional_categories(*user_settings());
    for (int i = 0; i < static_cast<int>(umbraveil::OPTIONAL_CATEGORIES.size()); ++i) {
        const umbraveil::Category c = umbraveil::OPTIONAL_CATEGORIES[i];
        QCheckBox* box = add_cell(optional_frame, optional_grid, i, c,
                                  std::find(remembered.begin(), remembered.end(), c) != remembered.end());
        connect(box, &QCheckBox::toggled, this, [this] {
            std::vector<umbraveil::Category> ticked;
            for (const auto& [key, box] : check_vars) {
                const auto category = umbraveil::category_from_key(key);
                if (category && umbraveil::is_optional(*category) && box->isChecked()) ticked.push_back(*category);
            }
            remember_optional_categories(*user_settings(), ticked);
        });
    }
}

// ---- Card 3: custom words -------------------------------------------------------------------

void PDFRedactorApp::_build_custom_words_card()
{
    QFrame* card = _new_card();
    card->setObjectName(QStringLiteral("custom_words_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(0);

    QFrame* header_row = make_row(QStringLiteral("header_row"), card);
    auto* header = new QHBoxLayout(header_row);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(make_label(QStringLiteral("3. Custom Words & Phrases"), "card_title", header_row));
    header->addStretch(1);
    case_sensitive_var = new QCheckBox(QStringLiteral("Case-sensitive"), header_row);
    case_sensitive_var->setObjectName(QStringLiteral("case_sensitive_var"));
    case_sensitive_var->setAccessibleName(QStringLiteral("Case-sensitive custom words"));
    case_sensitive_var->setProperty("indicator_size", 16);
    case_sensitive_var->setProperty("tick_fill", theme::BLUE);
    case_sensitive_var->setProperty("tick_hover", theme::BLUE_HOVER);
    case_sensitive_var->setFocusPolicy(Qt::StrongFocus);
    case_sensitive_var->setChecked(false);
    header->addWidget(case_sensitive_var);
    layout->addWidget(header_row);
    layout->addSpacing(6);

    layout->addWidget(make_label(QStringLiteral("Enter custom names, client IDs, confidential codes, or phrases "
                                                "(separated by commas or newlines):"),
                                 "description", card),
                      0, Qt::AlignLeft);
    layout->addSpacing(8);

    custom_words_box = new QPlainTextEdit(card);
    custom_words_box->setObjectName(QStringLiteral("custom_words_box"));
    custom_words_box->setAccessibleName(QStringLiteral("Custom words and phrases"));
    custom_words_box->setAccessibleDescription(QStringLiteral("Separate entries with commas or new lines"));
    custom_words_box->setFixedHeight(80);
    // Tab moves on to the next control, so the box never traps keyboard users.
    custom_words_box->setTabChangesFocus(true);
    custom_words_box->setPlainText(QStringLiteral("Acme Corp, Project Titan, Confidential, John Doe"));
    layout->addWidget(custom_words_box);
}

// ---- Card 4: action -------------------------------------------------------------------------

void PDFRedactorApp::_build_action_card()
{
    QFrame* card = action_card = _new_card();
    card->setObjectName(QStringLiteral("action_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(16);

    QFrame* action_row = make_row(QStringLiteral("action_row"), card);
    auto* row = new QHBoxLayout(action_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    redact_btn =
        make_button(QStringLiteral("redact_btn"), IDLE_REDACT_LABEL, QStringLiteral("Redact documents"), action_row);
    redact_btn->setFixedSize(220, 46);
    set_shortcut(redact_btn, QKeySequence(Qt::CTRL | Qt::Key_Return), QStringLiteral("Redact the selected files"));
    // The Enter key of the number pad is a different key; it starts a run too.
    auto* keypad_enter =
        new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter)), this);
    connect(keypad_enter, &QShortcut::activated, redact_btn, &QPushButton::click);
    connect(redact_btn, &QPushButton::clicked, this, &PDFRedactorApp::_start_redaction);
    row->addWidget(redact_btn);
    review_btn = make_button(QStringLiteral("review_btn"), REVIEW_LABEL,
                             QStringLiteral("Review matches before redacting"), action_row);
    review_btn->setFixedHeight(46);
    set_shortcut(review_btn, QKeySequence(Qt::CTRL | Qt::Key_R),
                 QStringLiteral("Find the matches and review them before anything is redacted"));
    connect(review_btn, &QPushButton::clicked, this, &PDFRedactorApp::_start_review);
    row->addWidget(review_btn);
    open_doc_btn =
        make_button(QStringLiteral("open_doc_btn"), OPEN_ONE_LABEL, QStringLiteral("Open anonymized PDF"), action_row);
    open_doc_btn->setFixedHeight(46);
    open_doc_btn->setEnabled(false);
    connect(open_doc_btn, &QPushButton::clicked, this, &PDFRedactorApp::_open_result_pdf);
    row->addWidget(open_doc_btn);
    open_folder_btn = make_button(QStringLiteral("open_folder_btn"), QStringLiteral("\U0001F4C1 Show in Folder"),
                                  QStringLiteral("Show anonymized PDF in folder"), action_row);
    open_folder_btn->setFixedHeight(46);
    open_folder_btn->setEnabled(false);
    connect(open_folder_btn, &QPushButton::clicked, this, &PDFRedactorApp::_open_result_folder);
    row->addWidget(open_folder_btn);
    row->addStretch(1);
    layout->addWidget(action_row);

    progress_bar = new FractionProgressBar(card);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setAccessibleName(QStringLiteral("Redaction progress"));
    progress_bar->setFixedHeight(10);
    progress_bar->set_fraction(0.0);
    layout->addWidget(progress_bar);

    // What the latest run is doing or did, in words: the bar alone tells a screen reader little,
    // and the summary box is gone once dismissed. The report belongs to the run this line speaks
    // of, so it is offered beside it. The row shows from the first run on.
    run_status_row = make_row(QStringLiteral("run_status_row"), card);
    auto* status = new QHBoxLayout(run_status_row);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(12);
    run_status_label = make_label(QString(), "description", run_status_row);
    run_status_label->setObjectName(QStringLiteral("run_status_label"));
    run_status_label->setAccessibleDescription(QStringLiteral("Redaction status"));
    run_status_label->setTextFormat(Qt::PlainText);
    run_status_label->setWordWrap(true);
    status->addWidget(run_status_label, 1);
    save_report_btn = make_button(QStringLiteral("save_report_btn"), SAVE_REPORT_LABEL,
                                  QStringLiteral("Save a report of the latest run"), run_status_row);
    set_shortcut(save_report_btn, QKeySequence::Save,
                 QStringLiteral("Save a report of the latest run, without any of the redacted data"));
    save_report_btn->setFixedHeight(32);
    save_report_btn->setEnabled(false);
    connect(save_report_btn, &QPushButton::clicked, this, &PDFRedactorApp::_save_report);
    status->addWidget(save_report_btn);
    run_status_row->hide();
    layout->addWidget(run_status_row);
}

// ---- Card 5: activity log -------------------------------------------------------------------

void PDFRedactorApp::_build_log_box()
{
    QFrame* card = log_card = _new_card();
    card->setObjectName(QStringLiteral("log_card"));
    // The log is the one card that takes any height left over.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    cards_layout_->setStretchFactor(card, 1);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 14, 20, 16);
    layout->setSpacing(6);

    QFrame* header_row = make_row(QStringLiteral("log_header_row"), card);
    auto* header = new QHBoxLayout(header_row);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Activity & Redaction Audit Log"), header_row);
    title->setObjectName(QStringLiteral("log_title"));
    header->addWidget(title);
    header->addStretch(1);
    auto* clear_log_btn = make_button(QStringLiteral("clear_log_btn"), QStringLiteral("Clear Log"),
                                      QStringLiteral("Clear the activity log"), header_row);
    clear_log_btn->setFixedSize(80, 26);
    set_shortcut(clear_log_btn, QKeySequence(Qt::CTRL | Qt::Key_L), QStringLiteral("Clear the activity log"));
    connect(clear_log_btn, &QPushButton::clicked, this, &PDFRedactorApp::_clear_log);
    header->addWidget(clear_log_btn);
    layout->addWidget(header_row);

    log_box = new QPlainTextEdit(card);
    log_box->setObjectName(QStringLiteral("log_box"));
    log_box->setAccessibleName(QStringLiteral("Activity and redaction audit log"));
    log_box->setMinimumHeight(140);
    log_box->setTabChangesFocus(true);
    log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(log_box, 1);

    _append_log(QStringLiteral("Application initialized in Dark Mode."));
}

void PDFRedactorApp::_append_log(const QString& text)
{
    QTextCursor end(log_box->document());
    end.movePosition(QTextCursor::End);
    end.insertText(format_log_entry(QTime::currentTime(), text));
    QScrollBar* bar = log_box->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void PDFRedactorApp::_clear_log()
{
    log_box->clear();
}

// ---- The run --------------------------------------------------------------------------------

RunCriteria PDFRedactorApp::_read_criteria() const
{
    RunCriteria criteria;
    for (const auto& [key, box] : check_vars)
        criteria.enabled_types[key] = box->isChecked();
    criteria.custom_words = umbraveil::split_custom_words(custom_words_box->toPlainText().toStdString());
    return criteria;
}

void PDFRedactorApp::_set_processing_state(bool processing)
{
    redact_btn->setEnabled(!processing);
    redact_btn->setText(processing ? QStringLiteral("Processing...") : IDLE_REDACT_LABEL);
    review_btn->setEnabled(!processing);
    pick_btn->setEnabled(!processing);
    clear_file_btn->setEnabled(!processing);
    if (processing) {
        open_doc_btn->setEnabled(false);
        open_folder_btn->setEnabled(false);
        save_report_btn->setEnabled(false);
    }
}

// What a run is to work on, or none after telling the user why there is nothing to do.
std::optional<RunSnapshot> PDFRedactorApp::_take_snapshot()
{
    if (selected_files.isEmpty()) {
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("No Files Selected"),
                           QStringLiteral("Please select one or more PDF files to redact first."));
        return std::nullopt;
    }
    RunCriteria criteria = _read_criteria();
    const bool any_category =
        std::any_of(criteria.enabled_types.begin(), criteria.enabled_types.end(), [](auto& e) { return e.second; });
    if (!any_category && criteria.custom_words.empty()) {
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("No Redaction Criteria"),
                           QStringLiteral("Please select at least one PII checkbox or enter custom words."));
        return std::nullopt;
    }

    RunSnapshot snapshot;
    for (const QString& path : selected_files)
        snapshot.files.push_back(path.toStdString());
    snapshot.enabled_types = std::move(criteria.enabled_types);
    snapshot.custom_words = std::move(criteria.custom_words);
    snapshot.case_sensitive = case_sensitive_var->isChecked();
    return snapshot;
}

void PDFRedactorApp::_start_redaction()
{
    std::optional<RunSnapshot> snapshot = _take_snapshot();
    if (!snapshot) return;
    _begin_run(snapshot->files.size(), snapshot->options().settings());
    start_batch_worker(std::move(*snapshot), _new_run_link(), _run_sinks(),
                       [this](std::vector<BatchFileResult> results) { _on_redaction_complete(std::move(results)); });
}

// Everything a run that writes does before its worker starts: the last outputs and report are
// withdrawn, the window goes into the processing state and the run is announced.
void PDFRedactorApp::_begin_run(std::size_t files, const umbraveil::RunSettings& settings)
{
    last_output_files.clear();
    last_output_file.reset();
    last_report_.reset();
    run_settings_ = settings;
    _set_processing_state(true);
    progress_bar->set_fraction(0.0);
    _append_log(QStringLiteral("Starting permanent redaction for %1 PDF file(s)...").arg(files));
    _show_status(QStringLiteral("Redacting %1 PDF file(s)...").arg(files));
    _bring_run_into_view();
}

std::shared_ptr<RunLink> PDFRedactorApp::_new_run_link()
{
    if (run_link_) run_link_->sever(); // the previous run has completed; its link has nothing left to carry
    run_link_ = std::make_shared<RunLink>(run_receiver_);
    return run_link_;
}

RunSinks PDFRedactorApp::_run_sinks()
{
    return {[this](const QString& text) { _append_log(text); },
            [this](double value) { progress_bar->set_fraction(value); }};
}

void PDFRedactorApp::_show_status(const QString& text)
{
    run_status_label->setText(text);
    run_status_row->show();
}

// On a small screen the cards above push the action card and the log out of sight; a run shows
// the progress and its log lines there, so they scroll into view, the action card first.
void PDFRedactorApp::_bring_run_into_view()
{
    // The status line just shown makes the action card taller: the area takes the cards' new
    // size first, or the end of the log would stay out of reach.
    main_frame->widget()->layout()->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(main_frame, &relayout);
    main_frame->ensureWidgetVisible(log_card, 0, 0);
    main_frame->ensureWidgetVisible(action_card, 0, 0);
}

RedactionStats PDFRedactorApp::_aggregate_stats(const std::vector<BatchFileResult>& results)
{
    RedactionStats totals = RedactionEngine::_new_stats();
    for (const BatchFileResult& r : results) {
        if (!r.success) continue;
        totals += r.stats;
    }
    return totals;
}

void PDFRedactorApp::_on_redaction_complete(std::vector<BatchFileResult> results)
{
    _set_processing_state(false);

    std::vector<const BatchFileResult*> succeeded, failed;
    for (const BatchFileResult& r : results)
        (r.success ? succeeded : failed).push_back(&r);
    const RedactionStats totals = _aggregate_stats(results);

    last_output_files.clear();
    for (const BatchFileResult* r : succeeded)
        last_output_files << QString::fromStdString(r->result);
    last_output_file = last_output_files.isEmpty() ? std::nullopt : std::optional<QString>(last_output_files.front());

    if (!succeeded.empty()) {
        open_doc_btn->setEnabled(true);
        open_folder_btn->setEnabled(true);
        open_doc_btn->setText(succeeded.size() == 1 ? OPEN_ONE_LABEL : OPEN_FIRST_LABEL);
    }
    // A run that failed is worth a record too: it says which checks stopped which file.
    std::vector<umbraveil::FileReport> reports;
    for (const BatchFileResult& r : results)
        reports.push_back(r.report);
    last_report_ = umbraveil::new_run_report(run_settings_, std::move(reports));
    save_report_btn->setEnabled(true);

    const QString summary = summary_text(static_cast<int>(succeeded.size()), static_cast<int>(results.size()),
                                         static_cast<int>(failed.size()), totals);
    const QString outcome = failed.empty()       ? QStringLiteral("Redaction succeeded")
                            : !succeeded.empty() ? QStringLiteral("Redaction partially completed")
                                                 : QStringLiteral("Redaction failed");
    _show_status(QStringLiteral("%1: %2 of %3 file(s) redacted, %4 failed, %5 redactions.")
                     .arg(outcome)
                     .arg(succeeded.size())
                     .arg(results.size())
                     .arg(failed.size())
                     .arg(totals.at("Total Redactions")));
    if (!succeeded.empty()) {
        _append_log(kEquals);
        _append_log(QStringLiteral("SUCCESS: %1 file(s), %2 redactions, %3 OCR page(s).")
                        .arg(succeeded.size())
                        .arg(totals.at("Total Redactions"))
                        .arg(totals.at("OCR Pages")));
        _append_log(QStringLiteral("Outputs were saved beside their original PDF files."));
        _append_log(kEquals);
    }

    if (!failed.empty()) {
        const QString failures = failure_lines(failed);
        _append_log(QStringLiteral("FAILED FILES:\n") + failures);
        if (!succeeded.empty()) {
            progress_bar->set_fraction(1.0);
            MessageBox::inform(this, BoxKind::Warning, QStringLiteral("Redaction Partially Completed"),
                               summary + QStringLiteral("\n\nFailures:\n") + failures);
        } else {
            progress_bar->set_fraction(0.0);
            MessageBox::inform(this, BoxKind::Error, QStringLiteral("Redaction Failed"), failures);
        }
        return;
    }
    progress_bar->set_fraction(1.0);
    MessageBox::inform(this, BoxKind::Information, QStringLiteral("Redaction Succeeded"),
                       summary + QStringLiteral("\n\nAll document metadata was purged. Outputs were saved beside the "
                                                "original PDFs."));
}

// ---- Review before redacting ----------------------------------------------------------------

// Finds the matches as a run would, writing nothing, then lets the user judge them. The last
// run's outputs and report stay available until the reviewed plan is applied.
void PDFRedactorApp::_start_review()
{
    std::optional<RunSnapshot> snapshot = _take_snapshot();
    if (!snapshot) return;
    const std::size_t files = snapshot->files.size();
    _set_processing_state(true);
    progress_bar->set_fraction(0.0);
    _append_log(QStringLiteral("Finding matches in %1 PDF file(s) for review; nothing is written yet...").arg(files));
    _show_status(QStringLiteral("Finding matches in %1 PDF file(s)...").arg(files));
    _bring_run_into_view();
    start_find_worker(std::move(*snapshot), _new_run_link(), _run_sinks(),
                      [this](FoundFiles found) { _on_matches_found(std::move(found)); });
}

void PDFRedactorApp::_on_matches_found(FoundFiles found)
{
    _set_processing_state(false);
    // Finding wrote nothing, so what the last run made is still there to open and report on.
    const bool outputs = !last_output_files.isEmpty();
    open_doc_btn->setEnabled(outputs);
    open_folder_btn->setEnabled(outputs);
    save_report_btn->setEnabled(last_report_.has_value());

    std::vector<const BatchFileResult*> unread;
    for (const BatchFileResult& r : found.unread)
        unread.push_back(&r);
    const QString failures = failure_lines(unread);
    if (!unread.empty()) _append_log(QStringLiteral("FAILED FILES:\n") + failures);
    if (found.plan.files.empty()) {
        progress_bar->set_fraction(0.0);
        _show_status(QStringLiteral("Review failed: no file could be read. Nothing was redacted."));
        MessageBox::inform(this, BoxKind::Error, QStringLiteral("Review Failed"), failures);
        return;
    }

    int matches = 0;
    for (const umbraveil::FilePlan& file : found.plan.files)
        for (const umbraveil::PagePlan& page : file.pages)
            matches += static_cast<int>(page.matches.size());
    progress_bar->set_fraction(1.0);
    const QString what = QStringLiteral("%1 match(es) in %2 file(s)").arg(matches).arg(found.plan.files.size());
    _append_log(QStringLiteral("Found %1 for review.").arg(what));
    _show_status(QStringLiteral("Reviewing %1. Nothing has been redacted yet.").arg(what));

    ReviewWindow* review =
        review_plan(std::move(found.plan), [this](umbraveil::RedactionPlan plan) { _apply_reviewed(std::move(plan)); });
    if (!unread.empty())
        review->set_notice(QStringLiteral("%1 file(s) could not be read and are left out; the activity log says why.")
                               .arg(unread.size()));
    connect(review, &QDialog::rejected, this, [this] {
        progress_bar->set_fraction(0.0);
        _append_log(QStringLiteral("Review cancelled. Nothing was redacted."));
        _show_status(QStringLiteral("Review cancelled. Nothing was redacted."));
    });
}

// The reviewed plan runs as any run does: the same progress, log, summary and results.
void PDFRedactorApp::_apply_reviewed(umbraveil::RedactionPlan plan)
{
    _begin_run(plan.files.size(), plan.settings);
    start_apply_worker(std::move(plan), _new_run_link(), _run_sinks(),
                       [this](std::vector<BatchFileResult> results) { _on_redaction_complete(std::move(results)); });
}

// ---- The report -----------------------------------------------------------------------------

void PDFRedactorApp::_save_report()
{
    if (!last_report_) return;
    const QString title = QStringLiteral("Save Report");
    // Named by the date alone: a name taken from a document could carry the very data removed.
    const QDate day = QDateTime::fromSecsSinceEpoch(last_report_->finished.time_since_epoch().count()).date();
    const QString folder = last_output_file ? QFileInfo(*last_output_file).absolutePath() : QDir::homePath();
    const QString suggested =
        QDir(folder).filePath(QStringLiteral("redaction-report-%1.json").arg(day.toString(Qt::ISODate)));
    const SaveDialogAnswer answer = ask_save_file_name(this, {title, suggested, report_filters()});
    if (answer.path.isEmpty()) return;

    const ReportTarget target = report_target(answer.path, answer.filter);
    // The dialog asked about the name as typed; the name with its extension added is new to the user.
    if (target.extension_added && QFileInfo::exists(target.path) &&
        MessageBox::show({this, BoxKind::Question, title,
                          QStringLiteral("%1 already exists.\nDo you want to replace it?")
                              .arg(QDir::toNativeSeparators(target.path)),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) != QMessageBox::Yes)
        return;

    const QString error = write_report(target.path, *last_report_, target.format);
    if (!error.isEmpty()) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("Could not save the report:\n") + error);
        return;
    }
    _append_log(QStringLiteral("Saved the run report:\n") + QDir::toNativeSeparators(target.path));
}

// ---- Results --------------------------------------------------------------------------------

namespace {
bool names_regular_file(const std::optional<QString>& path)
{
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}
} // namespace

void PDFRedactorApp::_open_path(const QString& path)
{
    launch_detached(open_command(current_platform(), path));
}

void PDFRedactorApp::_reveal_file(const QString& path)
{
    const QString normalised = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    launch_detached(reveal_command(current_platform(), normalised));
}

void PDFRedactorApp::_open_result_pdf()
{
    const QString title = QStringLiteral("Open File");
    if (!names_regular_file(last_output_file)) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("The anonymized PDF could not be found."));
        return;
    }
    try {
        _open_path(*last_output_file);
    } catch (const std::exception& e) {
        MessageBox::inform(this, BoxKind::Error, title,
                           QStringLiteral("Could not open file:\n") + QString::fromStdString(e.what()));
    }
}

void PDFRedactorApp::_open_result_folder()
{
    const QString title = QStringLiteral("Show in Folder");
    if (!names_regular_file(last_output_file)) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("The anonymized PDF could not be found."));
        return;
    }
    try {
        _reveal_file(*last_output_file);
        if (last_output_files.size() > 1)
            _append_log(
                QStringLiteral("Showing the first batch result. Each output is stored beside its original PDF."));
    } catch (const std::exception& e) {
        MessageBox::inform(this, BoxKind::Error, title,
                           QStringLiteral("Could not reveal the output file:\n") + QString::fromStdString(e.what()));
    }
}

} // namespace umbraveil::app

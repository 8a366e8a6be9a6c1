// The three cards that say what a run works on: the documents, the categories to look for and
// the custom words; and reading them back as the criteria of a run.
#include "PDFRedactorApp.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Buttons.h"
#include "CardParts.h"
#include "CategoryChoices.h"
#include "Dialogs.h"
#include "SelectionText.h"
#include "Theme.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil::app {

using namespace card_parts;

namespace {

const QString kNoFiles = QStringLiteral("No PDF files selected yet.");

} // namespace

// Leaves the card in its empty state: the label shows kNoFiles and the clear button stays hidden
// until _select_files shows it. _new_card has already put the card in the window's column, so the
// order in which the card builders run is the order on screen.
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
    // Plain text keeps a file name with an ampersand or angle brackets from being read as rich
    // text and shown wrongly.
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
    // The window's style sheet owns the label's palette once it is polished, so a palette set
    // afterwards can be dropped on the next repolish; the colour goes into the style sheet too.
    file_label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void PDFRedactorApp::_choose_files()
{
    // Scans arrive as pictures as often as PDFs, so both are offered at once.
    QString pictures;
    // Each extension adds a blank, an asterisk and itself, so .png and .jpg would give " *.png
    // *.jpg". The leading blank separates it from *.pdf in the first filter, and mid(1) drops it
    // for the filter of pictures alone. The size is passed along because a string_view need not
    // end in a null character.
    for (std::string_view extension : PICTURE_EXTENSIONS)
        pictures += QStringLiteral(" *") + QString::fromLatin1(extension.data(), qsizetype(extension.size()));
    const QStringList chosen = ask_open_file_names(
        this, {QStringLiteral("Select PDF Documents to Redact"),
               {QStringLiteral("PDF Documents and Scanned Pictures (*.pdf%1)").arg(pictures),
                QStringLiteral("PDF Documents (*.pdf)"), QStringLiteral("Scanned Pictures (%1)").arg(pictures.mid(1)),
                QStringLiteral("All Files (*.*)")}});
    // With nothing chosen, the earlier selection, its label and the clear button stay as they
    // were.
    if (chosen.isEmpty()) return;
    _select_files(chosen);
}

// Replaces the whole selection rather than adding to it. The file dialog and, through
// _take_intake, dropped or named documents end here. Both callers hold back an empty list, which
// would otherwise be shown and logged as a selection of 0 documents. A path given twice stays in
// twice.
void PDFRedactorApp::_select_files(const QStringList& paths)
{
    // Cleared before `paths` is read, so a caller must not pass selected_files itself.
    selected_files.clear();
    for (const QString& path : paths)
        selected_files << QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));

    // A file that vanished since the dialog counts as empty; the run reports it as not found.
    std::uint64_t total = 0;
    // The lower bound of 0 has to come before the cast: a size of -1 would turn into a huge
    // unsigned number and spoil the total.
    for (const QString& path : selected_files)
        total += static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(path).size()));
    _set_file_label(selection_label(selected_files, total), theme::TEXT_BRIGHT);
    clear_file_btn->show();
    _append_log(QStringLiteral("Selected %1 document(s) for redaction.").arg(selected_files.size()));
}

// The list, the label and the button change together, here as in _select_files. Changing one alone
// would let the card show something other than what selected_files holds.
void PDFRedactorApp::_clear_files()
{
    selected_files.clear();
    _set_file_label(kNoFiles, theme::TEXT_MUTED);
    clear_file_btn->hide();
}

// Fills check_vars, and reason_vars through _make_reason_field, with the built-in categories first
// and the optional ones after them. Entries are appended, so a second call would list each
// category twice.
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
        // Set before the caller connects to toggled, so showing a remembered tick does not write
        // the settings again.
        box->setChecked(ticked);
        cell_layout->addWidget(box, 0, Qt::AlignLeft);

        auto* hint = make_label(text_of(category.hint), "hint", cell);
        // 38 - 14 is 24, which on top of the cell's own margin of 14 starts the hint 38 from the
        // cell's edge; the right side works the same way.
        hint->setContentsMargins(38 - 14, 0, 38 - 14, 0);
        cell_layout->addWidget(hint, 0, Qt::AlignLeft);
        cell_layout->addSpacing(6);
        cell_layout->addWidget(_make_reason_field(c, cell));

        // Cells fill row by row: i = 3 gives row 1, column 1. Aligning to the top keeps a short
        // cell at its own height beside a taller one.
        cells->addWidget(cell, i / 2, i % 2, Qt::AlignTop);
        check_vars.emplace_back(std::string(category.key), box);
        return box;
    };
    const auto [grid_frame, grid] = make_grid("grid_frame");
    int cell_index = 0;
    // The built-in categories start ticked each time the card is built. Their boxes get no handler
    // here, so unticking one is not stored.
    for (const umbraveil::Category c : umbraveil::BUILT_IN_CATEGORIES)
        add_cell(grid_frame, grid, cell_index++, c, true);

    // The categories that are off by default, in a group of their own; what the user ticks is
    // what the next start shows.
    layout->addSpacing(12);
    layout->addWidget(make_label(QStringLiteral("More categories, off until you tick them:"), "description", card), 0,
                      Qt::AlignLeft);
    layout->addSpacing(6);
    const auto [optional_frame, optional_grid] = make_grid("optional_grid_frame");
    const std::vector<umbraveil::Category> remembered = remembered_optional_categories(*user_settings());
    // The second grid has rows of its own, so its cells count from 0 again. Carrying on from 4,
    // say, would place the first cell in row 2.
    cell_index = 0;
    for (const umbraveil::Category c : umbraveil::OPTIONAL_CATEGORIES) {
        QCheckBox* box = add_cell(optional_frame, optional_grid, cell_index++, c,
                                  std::find(remembered.begin(), remembered.end(), c) != remembered.end());
        // Each toggle stores the complete list of ticked optional categories, not just the one
        // that changed. Because check_vars is walked at the time of the toggle, boxes added after
        // this connection count too. Built-in categories are passed over by is_optional, and a key
        // that matches no category is skipped.
        connect(box, &QCheckBox::toggled, this, [this] {
            std::vector<umbraveil::Category> ticked;
            for (const auto& [key, check] : check_vars) {
                const auto category = umbraveil::category_from_key(key);
                if (category && umbraveil::is_optional(*category) && check->isChecked()) ticked.push_back(*category);
            }
            remember_optional_categories(*user_settings(), ticked);
        });
    }
}

// Custom words and manual areas have a reason field but no tick box of their own, so this card
// adds two entries to reason_vars and none to check_vars.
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
    // This is real text, not a placeholder: until the user replaces it, criteria() hands it to
    // split_custom_words just like typed words. The box is filled the same way at each start, as
    // its text is not restored from the settings here.
    custom_words_box->setPlainText(QStringLiteral("Acme Corp, Project Titan, Confidential, John Doe"));
    layout->addWidget(custom_words_box);

    // The reasons for the words' boxes and for areas marked by hand in the review.
    layout->addSpacing(8);
    // Made without a parent; addLayout below hands it to the card's layout, which then owns it.
    // The equal stretch of 1 shares the width evenly between the two fields.
    auto* reasons = new QHBoxLayout;
    reasons->setSpacing(12);
    reasons->addWidget(_make_reason_field(umbraveil::Category::CustomWords, card), 1);
    reasons->addWidget(_make_reason_field(umbraveil::Category::ManualAreas, card), 1);
    layout->addLayout(reasons);
}

// A field for the reason written inside a category's boxes (an exemption such as "(b)(6)"),
// empty for plain black; what the user types is what the next start shows.
QLineEdit* PDFRedactorApp::_make_reason_field(umbraveil::Category c, QWidget* parent)
{
    const umbraveil::CategoryInfo& category = umbraveil::category_info(c);
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("reason_vars.") + text_of(category.key));
    field->setAccessibleName(QStringLiteral("Reason for ") + text_of(category.label));
    field->setAccessibleDescription(
        QStringLiteral("Written inside each box of this kind, such as (b)(6); leave empty for plain black"));
    field->setPlaceholderText(c == umbraveil::Category::ManualAreas   ? QStringLiteral("Reason for areas, e.g. (b)(6)")
                              : c == umbraveil::Category::CustomWords ? QStringLiteral("Reason for words, e.g. s.43")
                                                                      : QStringLiteral("Reason, e.g. (b)(6)"));
    field->setMaxLength(static_cast<int>(umbraveil::MAX_REASON_CHARACTERS));
    // Comes after the length limit, so a longer remembered reason is cut to fit, and before
    // textChanged is connected, so restoring a reason does not store it again.
    field->setText(remembered_reason(*user_settings(), c));
    // Each change is stored at once and untrimmed; criteria() does the trimming. Unlike
    // textEdited, textChanged also reports text set by code. `this` is the context object, so the
    // connection ends with the window.
    connect(field, &QLineEdit::textChanged, this,
            [c](const QString& text) { remember_reason(*user_settings(), c, text); });
    reason_vars.emplace_back(std::string(category.key), field);
    return field;
}

// Reads the widgets at the moment of the call, so later edits do not reach a result already
// returned. The cards must have been built, as the widget pointers are used unchecked.
RunCriteria PDFRedactorApp::criteria() const
{
    RunCriteria criteria;
    // An unticked category gets an entry too, set to false, rather than being left out.
    for (const auto& [key, box] : check_vars)
        criteria.enabled_types[key] = box->isChecked();
    criteria.custom_words = umbraveil::split_custom_words(custom_words_box->toPlainText().toStdString());
    for (const auto& [key, field] : reason_vars) {
        // Blanks around a reason are dropped, so " (b)(6) " becomes "(b)(6)". A field of blanks
        // alone ends up empty and gets no entry, the same as one never filled in.
        const std::string reason = field->text().trimmed().toStdString();
        // The tick box is not consulted here: a reason typed for an unticked category is still
        // passed on, and enabled_types alone tells whether the category is on.
        if (const auto category = umbraveil::category_from_key(key); category && !reason.empty())
            criteria.reasons.categories[*category] = reason;
    }
    return criteria;
}

} // namespace umbraveil::app

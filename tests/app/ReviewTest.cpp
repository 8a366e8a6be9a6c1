// The review window driven through its own widgets over a plan made by hand: what it shows at
// the start, unticking, marking and removing areas, where a drag lands on rotated and cropped
// pages, paging, the keyboard, and that Apply hands back exactly what was chosen while Cancel
// hands back nothing.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <optional>

#include "CategoryChoices.h"
#include "GuiDriver.h"
#include "PageImageCache.h"
#include "PagePreview.h"
#include "PdfFixtures.h"
#include "ReportPrivacy.h"
#include "ReviewWindow.h"
#include "umbraveil/Sha256.h"

using namespace guitest;
using umbraveil::Category;
using umbraveil::Match;
using umbraveil::PageRect;
using umbraveil::RedactionPlan;
using umbraveil::app::PagePreview;
using umbraveil::app::ReviewWindow;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(umbraveil::PageRect)

namespace {

// A black square drawn in PDF user space, on the uncropped, unrotated page.
const std::string kSquare = "0 0 0 rg 100 600 50 40 re f\n";
const std::vector<float> kCrop = {50, 100, 550, 700};

PageRect rect_of(const fixtures::Rect& r)
{
    return {r.x0, r.y0, r.x1, r.y1};
}

Match match_on(const fs::path& file, int page, umbraveil::Category category, const std::string& text,
               const std::string& line)
{
    Match m{category, text, line, {}, true};
    for (const fixtures::Rect& r : fixtures::search_page(file, page, text))
        m.rects.push_back(rect_of(r));
    if (m.rects.empty()) qFatal("fixture text %s not found", text.c_str());
    return m;
}

struct Review {
    QPointer<ReviewWindow> window;
    QTreeWidget* pages;
    QTreeWidget* matches;
    QListWidget* areas;
    PagePreview* preview;
    QScrollArea* scroll;
    std::shared_ptr<std::optional<RedactionPlan>> applied = std::make_shared<std::optional<RedactionPlan>>();

    // A review over a plan made by hand; Apply hands the plan to `applied`.
    Review(PDFRedactorApp& main, RedactionPlan plan)
    {
        find_widgets(main.review_plan(std::move(plan), [got = applied](RedactionPlan p) { *got = std::move(p); }));
    }
    // A review the window opened itself.
    explicit Review(ReviewWindow* opened) { find_widgets(opened); }

    void find_widgets(ReviewWindow* opened)
    {
        window = opened;
        pages = widget<QTreeWidget>(window, QStringLiteral("pages_tree"));
        matches = widget<QTreeWidget>(window, QStringLiteral("match_list"));
        areas = widget<QListWidget>(window, QStringLiteral("area_list"));
        preview = widget<PagePreview>(window, QStringLiteral("page_preview"));
        scroll = widget<QScrollArea>(window, QStringLiteral("preview_scroll"));
    }
    ~Review()
    {
        if (window) {
            window->done(QDialog::Rejected); // the test is over; nothing to ask
            delete window;
        }
    }

    QPushButton* button(const char* name) const { return guitest::button(window, QString::fromLatin1(name)); }

    // Keys go to the window the user is in; a test makes the review that window.
    bool activate() const
    {
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    }

    bool wait_for_picture() const
    {
        return QTest::qWaitFor([this] { return preview->has_picture(); }, 20000);
    }

    void go_to(int file, int page) const { pages->setCurrentItem(pages->topLevelItem(file)->child(page)); }

    QImage grab() const { return preview->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

int grey(QRgb px)
{
    return (qRed(px) + qGreen(px) + qBlue(px)) / 3;
}

// Share of the pixels inside `rect` (inset by one pixel against edge blending) that are black.
double dark_share(const QImage& image, const QRectF& rect)
{
    const QRect r = rect.toAlignedRect().adjusted(1, 1, -1, -1) & image.rect();
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            dark += grey(image.pixel(x, y)) < 60;
    return r.isEmpty() ? 0 : double(dark) / (r.width() * r.height());
}

// Where the page is in a grab of the preview, found by its white: independent of the mapping the
// preview uses.
QRect white_page(const QImage& image)
{
    QRect found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (grey(image.pixel(x, y)) > 245) found |= QRect(x, y, 1, 1);
    return found;
}

QRect dark_inside(const QImage& image, const QRect& page)
{
    QRect found;
    for (int y = page.top() + 2; y < page.bottom() - 1; ++y)
        for (int x = page.left() + 2; x < page.right() - 1; ++x)
            if (grey(image.pixel(x, y)) < 60) found |= QRect(x, y, 1, 1);
    return found;
}

void drag(QWidget* target, QPoint from, QPoint to)
{
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    QTest::mouseMove(target, (from + to) / 2);
    QTest::mouseMove(target, to);
    QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

// The middle of a row's tick box, where a user clicks to tick or untick it.
QPoint tick_box(QTreeWidget* list, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualRect(list->model()->index(row, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
}

bool near(const PageRect& a, const PageRect& b, float tolerance)
{
    return std::abs(a.x0 - b.x0) <= tolerance && std::abs(a.y0 - b.y0) <= tolerance &&
           std::abs(a.x1 - b.x1) <= tolerance && std::abs(a.y1 - b.y1) <= tolerance;
}

QByteArray describe(const PageRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x0).arg(r.y0).arg(r.x1).arg(r.y1).toUtf8();
}

std::vector<fs::path> listing(const fs::path& dir)
{
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path());
    std::sort(names.begin(), names.end());
    return names;
}

// What poppler reads from a file, and how it draws its first page at 72 dpi (a pixel a point):
// tools that share no code with ours.
std::string poppler_text(const fs::path& pdf)
{
    return fixtures::run_command("pdftotext " + fixtures::shell_quote(pdf) + " -").text;
}

QImage poppler_page(const fs::path& pdf)
{
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-drawn");
    fixtures::run_command("pdftoppm -r 72 -f 1 -l 1 -png " + fixtures::shell_quote(pdf) + " " +
                          fixtures::shell_quote(prefix));
    return QImage(qpath(prefix) + QStringLiteral("-1.png")).convertToFormat(QImage::Format_RGB32);
}

// The main window shown with `files` chosen; its message boxes are recorded instead of shown.
struct Desk {
    PDFRedactorApp main;
    Ui ui{&main};
    Boxes boxes{&main};
    explicit Desk(const QStringList& files)
    {
        QVERIFY(open_window(main));
        choose_files(main, files);
    }

    // The review the window opens once the matches of its files are found; none when a message
    // box comes instead.
    ReviewWindow* await_review()
    {
        const std::size_t boxes_before = boxes.shown.size();
        ReviewWindow* review = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                review = main.findChild<ReviewWindow*>();
                return (review && review->isVisible()) || boxes.shown.size() > boxes_before;
            },
            60000);
        return opened && review && review->isVisible() ? review : nullptr;
    }

    // Presses "Review matches…" and waits for what it opens.
    ReviewWindow* review()
    {
        QTest::mouseClick(ui.review, Qt::LeftButton);
        return await_review();
    }
};

// A one-page memo with an SSN, in a scratch folder of its own.
fs::path memo_in(const std::string& scratch)
{
    const fs::path path = fixtures::scratch_dir(scratch) / "memo.pdf";
    fixtures::Page page;
    page.texts = {{72, 100, "Employee SSN 123-45-6789"}};
    fixtures::write_pdf(path, {page});
    return path;
}

int row_of(QTreeWidget* list, const QString& text)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1) == text) return i;
    return -1;
}

QString read_file(const fs::path& path)
{
    QFile file(qpath(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class ReviewTest : public QObject {
    Q_OBJECT

    fs::path dir_, doc_, second_;
    RedactionPlan plan_;

private slots:
    void initTestCase()
    {
        dir_ = fixtures::scratch_dir("review");
        doc_ = dir_ / "review.pdf";
        second_ = dir_ / "second.pdf";
        fixtures::Page plain;
        plain.texts = {{72, 100, "SSN 123-45-6789", 14},
                       {72, 140, "Call 555-123-4567 today", 14},
                       {72, 180, "Mail jane.doe@example.com", 14}};
        fixtures::Page invoice;
        invoice.texts = {{100, 300, "Invoice 555-987-6543", 14}};
        invoice.rotate = 90;
        invoice.crop_box = kCrop;
        fixtures::Page square_90;
        square_90.extra_content = kSquare;
        square_90.rotate = 90;
        fixtures::Page square_270;
        square_270.extra_content = kSquare;
        square_270.rotate = 270;
        square_270.crop_box = kCrop;
        fixtures::write_pdf(doc_, {plain, invoice, square_90, square_270});
        fixtures::write_pdf(second_, {fixtures::Page{}});

        // As the find step would give it: every page, its size as shown, the matches in page space.
        umbraveil::FilePlan file{doc_.string(), {}, 4, {}};
        file.pages = {
            {0,
             612,
             792,
             false,
             {match_on(doc_, 0, Category::SSN, "123-45-6789", "SSN 123-45-6789"),
              match_on(doc_, 0, Category::Phone, "555-123-4567", "Call 555-123-4567 today"),
              match_on(doc_, 0, Category::Email, "jane.doe@example.com", "Mail jane.doe@example.com")},
             {}},
            {1, 600, 500, true, {match_on(doc_, 1, Category::Phone, "555-987-6543", "Invoice 555-987-6543")}, {}},
            {2, 792, 612, false, {}, {}},
            {3, 600, 500, false, {}, {}},
        };
        plan_.files = {file, {second_.string(), {}, 1, {{0, 612, 792, false, {}, {}}}}};
    }

    void starts_with_every_match_ticked_and_drawn_black()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QCOMPARE(r.window->parentWidget(), &main);
        QCOMPARE(r.window->windowModality(), Qt::WindowModal);

        QCOMPARE(r.pages->topLevelItemCount(), 2);
        QCOMPARE(r.pages->topLevelItem(0)->text(0), QStringLiteral("review.pdf"));
        const QStringList page_texts{"Page 1 \u2014 3 matches", "Page 2 \u2014 1 match (OCR)", "Page 3", "Page 4"};
        for (int i = 0; i < page_texts.size(); ++i)
            QCOMPARE(r.pages->topLevelItem(0)->child(i)->text(0), page_texts[i]);
        QCOMPARE(r.pages->topLevelItem(1)->childCount(), 1);
        QCOMPARE(widget<QLabel>(r.window, QStringLiteral("page_label"))->text(),
                 QStringLiteral("review.pdf \u2014 page 1 of 4"));
        QVERIFY(widget<QLabel>(r.window, QStringLiteral("review_summary_label"))
                    ->text()
                    .startsWith(QStringLiteral("4 matches on 2 pages in 2 files.")));

        QCOMPARE(r.matches->topLevelItemCount(), 3);
        const QStringList categories{"SSN", "Phone", "Email"};
        for (int i = 0; i < 3; ++i) {
            QTreeWidgetItem* item = r.matches->topLevelItem(i);
            QCOMPARE(item->text(0), categories[i]);
            QCOMPARE(item->text(1), QString::fromStdString(plan_.files[0].pages[0].matches[std::size_t(i)].text));
            QCOMPARE(item->checkState(0), Qt::Checked);
        }

        QVERIFY(r.wait_for_picture());
        const QImage shot = r.grab();
        for (const Match& m : plan_.files[0].pages[0].matches)
            for (const PageRect& rect : m.rects)
                QVERIFY2(dark_share(shot, r.preview->widget_rect(rect)) > 0.97, m.text.c_str());
        // The page itself lies under the boxes where MuPDF says its words are: the label before
        // the SSN shows as glyphs, neither blank nor covered.
        const double label =
            dark_share(shot, r.preview->widget_rect(rect_of(fixtures::search_page(doc_, 0, "SSN")[0])));
        QVERIFY2(label > 0.05 && label < 0.7, QByteArray::number(label));
        QCOMPARE(dark_share(shot, r.preview->widget_rect({300, 400, 400, 450})), 0.0);
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("review-start.png"))));
    }

    void untick_by_mouse_and_space_then_apply_returns_the_ticked_matches()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.wait_for_picture());

        QTest::mouseClick(r.matches->viewport(), Qt::LeftButton, {}, tick_box(r.matches, 0));
        QCOMPARE(r.matches->topLevelItem(0)->checkState(0), Qt::Unchecked);
        r.matches->setFocus();
        r.matches->setCurrentItem(r.matches->topLevelItem(1));
        QTest::keyClick(r.matches, Qt::Key_Space);
        QCOMPARE(r.matches->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QCOMPARE(r.matches->topLevelItem(2)->checkState(0), Qt::Checked);

        // Unticked matches stay readable, with only an outline round them.
        const QImage shot = r.grab();
        const auto& matches = plan_.files[0].pages[0].matches;
        for (std::size_t i = 0; i < 3; ++i) {
            const double share = dark_share(shot, r.preview->widget_rect(matches[i].rects[0]));
            QVERIFY2(i == 2 ? share > 0.97 : share < 0.7, qPrintable(QString::number(share)));
        }
        QCOMPARE(r.pages->topLevelItem(0)->child(0)->text(0), QStringLiteral("Page 1 \u2014 1 of 3 matches"));
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("review-unticked.png"))));
        QCOMPARE(widget<QLabel>(r.window, QStringLiteral("review_status_label"))->text(),
                 QStringLiteral("2 of 4 matches will be blacked out, and 0 areas marked by hand."));

        QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
        QVERIFY(r.applied->has_value());
        RedactionPlan expected = plan_;
        auto& page = expected.files[0].pages[0].matches;
        page[0].ticked = page[1].ticked = false;
        QVERIFY(**r.applied == expected);
        QTRY_VERIFY(!r.window);
    }

    void marked_area_lands_where_the_page_shows_it_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<PageRect>("square");
        QTest::addColumn<bool>("zoomed_out");
        // Worked out by hand from the square's place in PDF user space, as in the renderer's test.
        // Zoomed out, the page no longer fills the width and stands centred in the view.
        QTest::newRow("rotated 90") << 2 << PageRect{600, 100, 640, 150} << false;
        QTest::newRow("rotated 270, crop box offset, zoomed out") << 3 << PageRect{60, 400, 100, 450} << true;
    }

    void marked_area_lands_where_the_page_shows_it()
    {
        QFETCH(int, page);
        QFETCH(PageRect, square);
        QFETCH(bool, zoomed_out);
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        r.go_to(0, page);
        QCOMPARE(r.window->shown_page(), page);
        if (zoomed_out) QTest::mouseClick(r.button("zoom_out_btn"), Qt::LeftButton);
        QVERIFY(r.wait_for_picture());
        const auto& shown = plan_.files[0].pages[std::size_t(page)];
        const double page_width = r.preview->widget_rect({0, 0, shown.width, shown.height}).width();
        QCOMPARE(page_width < r.preview->width() - 2 * PagePreview::kMargin - 2, zoomed_out);

        const QImage shot = r.grab();
        const QRect white = white_page(shot);
        const QRect found = dark_inside(shot, white);
        QVERIFY(!found.isEmpty());
        drag(r.preview, found.topLeft(), found.bottomRight() + QPoint(1, 1));

        QCOMPARE(r.areas->count(), 1);
        const PageRect area = r.window->plan().files[0].pages[std::size_t(page)].areas.at(0);
        const float pixel = float(1 / r.preview->scale());
        QVERIFY2(near(area, square, 1.5f * pixel + 0.5f), describe(area));
        // And the area is drawn back where it was dragged.
        QVERIFY(dark_share(r.grab(), r.preview->widget_rect(area)) > 0.97);

        QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
        QVERIFY(r.applied->has_value());
        QCOMPARE((*r.applied)->files[0].pages[std::size_t(page)].areas.size(), std::size_t{1});
        QVERIFY((*r.applied)->files[0].pages[std::size_t(page)].areas[0] == area);
    }

    void areas_are_removed_by_button_by_delete_and_from_the_preview()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.wait_for_picture());
        const auto at = [&](float x, float y) { return r.preview->to_widget({x, y}).toPoint(); };

        drag(r.preview, at(300, 300), at(302, 302)); // too small to be meant as an area
        QCOMPARE(r.areas->count(), 0);
        drag(r.preview, at(72, 300), at(400, 360));
        QCOMPARE(r.areas->count(), 1);
        QCOMPARE(r.areas->item(0)->text().left(7), QStringLiteral("Area 1:"));
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("review-with-area.png"))));
        drag(r.preview, at(72, 420), at(300, 460));
        QCOMPARE(r.pages->topLevelItem(0)->child(0)->text(0), QStringLiteral("Page 1 \u2014 3 matches, 2 areas"));
        QCOMPARE(r.areas->currentRow(), 1); // the newest, ringed on the page

        QTest::mouseClick(r.button("remove_area_btn"), Qt::LeftButton);
        QCOMPARE(r.areas->count(), 1);
        r.areas->setFocus();
        r.areas->setCurrentRow(0);
        QTest::keyClick(r.areas, Qt::Key_Delete);
        QCOMPARE(r.areas->count(), 0);
        QVERIFY(!r.button("remove_area_btn")->isEnabled());

        // Picked on the page with a click, removed with Delete there.
        drag(r.preview, at(72, 500), at(300, 560));
        r.areas->setCurrentRow(-1);
        QTest::mouseClick(r.preview, Qt::LeftButton, {}, at(100, 530));
        QCOMPARE(r.areas->currentRow(), 0);
        QTest::keyClick(r.preview, Qt::Key_Delete);
        QCOMPARE(r.areas->count(), 0);
        QVERIFY(r.window->plan().files[0].pages[0].areas.empty());
        QVERIFY(dark_share(r.grab(), r.preview->widget_rect({72, 500, 300, 560})) < 0.01);
    }

    // Without a mouse: add an area, move and resize it by keys, hear where it went, and keep it on
    // the page however far the keys push it.
    void an_area_is_added_moved_and_resized_by_keys_alone()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.activate());
        QVERIFY(r.wait_for_picture());
        const auto keys = [](int times, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        };
        const auto area = [&] { return r.window->plan().files[0].pages[0].areas.at(0); };

        keys(1, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(r.areas->count(), 1); // a button's shortcut presses it visibly, so a moment later
        QCOMPARE(r.areas->currentRow(), 0);
        QCOMPARE(QApplication::focusWidget(), r.preview);
        const PageRect added = area();
        QCOMPARE(added.width(), 144.0f);
        QCOMPARE(added.height(), 36.0f);
        // In the middle of the page across, and within the part of it in view.
        QVERIFY2(std::abs((added.x0 + added.x1) / 2 - 306) < 1, describe(added));
        const QRect view(r.preview->mapFrom(r.scroll->viewport(), QPoint(0, 0)), r.scroll->viewport()->size());
        QVERIFY(view.contains(r.preview->widget_rect(added).toAlignedRect()));

        keys(3, Qt::Key_Right);
        keys(1, Qt::Key_Down, Qt::ControlModifier);
        keys(2, Qt::Key_Right, Qt::ShiftModifier);
        keys(1, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier);
        const PageRect moved{added.x0 + 6, added.y0 + 20, added.x1 + 10, added.y1};
        QVERIFY2(near(area(), moved, 0.01f), describe(area()));
        const QString listed = r.areas->item(0)->text();
        QCOMPARE(listed, QStringLiteral("Area 1: 148 \u00D7 16 pt at %1, %2")
                             .arg(QString::number(moved.x0, 'f', 0), QString::number(moved.y0, 'f', 0)));
        QVERIFY(QAccessible::queryAccessibleInterface(r.preview)->text(QAccessible::Description).contains(listed));
        QCOMPARE(widget<QLabel>(r.window, QStringLiteral("review_status_label"))->text(),
                 QStringLiteral("4 of 4 matches will be blacked out, and 1 area marked by hand."));
        QCOMPARE(r.pages->topLevelItem(0)->child(0)->text(0), QStringLiteral("Page 1 \u2014 3 matches, 1 area"));
        QVERIFY(dark_share(r.grab(), r.preview->widget_rect(moved)) > 0.97);
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("review-keyboard-area.png"))));

        // Pushed past the edges, it stops at them: moved against the left and the top, grown to
        // the bottom, and shrunk no smaller than a sliver.
        keys(40, Qt::Key_Left, Qt::ControlModifier);
        keys(50, Qt::Key_Up, Qt::ControlModifier);
        keys(50, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
        keys(100, Qt::Key_Left, Qt::ShiftModifier);
        const PageRect pushed{0, 0, 4, 792};
        QVERIFY2(area() == pushed, describe(area()));

        keys(1, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(r.applied->has_value());
        const auto& handed = (*r.applied)->files[0].pages[0];
        QCOMPARE(handed.areas.size(), std::size_t{1});
        QVERIFY2(handed.areas[0] == pushed, describe(handed.areas[0]));
        QVERIFY(handed.areas[0].x0 >= 0 && handed.areas[0].y0 >= 0 && handed.areas[0].x1 <= handed.width &&
                handed.areas[0].y1 <= handed.height);
    }

    void selecting_a_match_shows_its_page_and_rings_it()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        // Paging faster than pages are drawn: only where the user stops is shown.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(r.button("next_page_btn"), Qt::LeftButton);
        QCOMPARE(r.window->shown_page(), 3);
        QTest::mouseClick(r.button("next_page_btn"), Qt::LeftButton); // on into the second file
        QCOMPARE(r.window->shown_file(), 1);
        r.go_to(0, 1);
        QVERIFY(r.wait_for_picture());
        QCOMPARE(r.window->shown_page(), 1);
        QCOMPARE(widget<QLabel>(r.window, QStringLiteral("page_label"))->text(),
                 QStringLiteral("review.pdf \u2014 page 2 of 4 (read by OCR)"));
        const PageRect word = rect_of(fixtures::search_page(doc_, 1, "Invoice")[0]);
        const double glyphs = dark_share(r.grab(), r.preview->widget_rect(word));
        QVERIFY2(glyphs > 0.05 && glyphs < 0.7, QByteArray::number(glyphs));

        // Zoomed in, the match may lie outside the view; selecting it brings it in and rings it.
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(r.button("zoom_in_btn"), Qt::LeftButton);
        QTRY_VERIFY(r.preview->width() > r.scroll->viewport()->width());
        r.scroll->horizontalScrollBar()->setValue(r.scroll->horizontalScrollBar()->maximum());
        r.matches->setCurrentItem(r.matches->topLevelItem(0));
        const QRectF box = r.preview->widget_rect(plan_.files[0].pages[1].matches[0].rects[0]);
        QVERIFY(r.preview->visibleRegion().boundingRect().contains(box.toAlignedRect()));
        const QImage shot = r.grab();
        const QColor ring = shot.pixelColor(int(box.left()) - 4, int(box.center().y()));
        QVERIFY2(ring.blue() > 200 && ring.red() < 120, qPrintable(ring.name()));

        // A click on a box on the page picks its match in the list.
        r.matches->setCurrentItem(nullptr);
        QTest::mouseClick(r.preview, Qt::LeftButton, {}, box.center().toPoint());
        QCOMPARE(r.matches->currentItem(), r.matches->topLevelItem(0));
    }

    void cancel_hands_back_nothing_and_asks_only_after_edits()
    {
        const auto files_before = [&] {
            std::vector<fs::path> names;
            for (const auto& e : fs::directory_iterator(dir_))
                names.push_back(e.path());
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto before = files_before();
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Boxes boxes(&main);
        {
            Review r(main, plan_);
            QVERIFY(QTest::qWaitForWindowExposed(r.window));
            QTest::mouseClick(r.button("cancel_btn"), Qt::LeftButton);
            QTRY_VERIFY(!r.window);
            QVERIFY(!r.applied->has_value());
            QVERIFY(boxes.shown.empty());
        }
        {
            Review r(main, plan_);
            QVERIFY(QTest::qWaitForWindowExposed(r.window));
            r.matches->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
            // Escape asks first; keeping the review is the default.
            QTest::keyClick(r.window, Qt::Key_Escape);
            QCOMPARE(boxes.shown.size(), std::size_t{1});
            QCOMPARE(boxes.shown[0].title, QStringLiteral("Discard Review?"));
            QCOMPARE(boxes.shown[0].parent, r.window.data());
            QVERIFY(r.window->isVisible());
            umbraveil::app::MessageBox::setNextAnswer(QMessageBox::Discard);
            QTest::mouseClick(r.button("cancel_btn"), Qt::LeftButton);
            QTRY_VERIFY(!r.window);
            QVERIFY(!r.applied->has_value());
        }
        QCOMPARE(umbraveil::app::MessageBox::pendingAnswers(), 0);
        QCOMPARE(files_before(), before);
    }

    void every_control_is_named_and_reached_with_tab()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.activate());
        QCOMPARE(QApplication::focusWidget(), r.pages);

        QStringList visited;
        for (int i = 0; i < 14; ++i) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            const QString name = QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(focus->objectName()));
            visited << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The previous page and remove area buttons are disabled on the first page with no area.
        const QStringList order{
            "pages_tree",    "match_list",   "area_list",     "add_area_btn", "review_splitter_handle",
            "next_page_btn", "zoom_out_btn", "fit_width_btn", "zoom_in_btn",  "page_preview",
            "cancel_btn",    "apply_btn",    "pages_tree",    "match_list"};
        QCOMPARE(visited, order);

        // Every control that can take focus has a name, enabled or not.
        for (QWidget* w : r.window->findChildren<QWidget*>())
            if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(r.window) && !qobject_cast<QScrollBar*>(w))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));

        QTest::keyClick(r.window, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(r.applied->has_value());
        QVERIFY(**r.applied == plan_);
    }

    // What a screen reader reads of the review; that the changes are sent to it is checked over
    // the accessibility bus, which the offscreen platform lacks.
    void a_screen_reader_reads_ticks_lines_the_page_image_and_the_area_moved()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.activate());

        // Each row is a check box that says what was found, whether it is ticked, and the line,
        // cut off or not, in full; it sits in the list where the list says it does.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(r.matches);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 3);
        QAccessibleInterface* second = list->child(1);
        QCOMPARE(second->role(), QAccessible::CheckBox);
        QVERIFY(second->state().checkable && second->state().checked);
        QCOMPARE(second->text(QAccessible::Name),
                 r.matches->topLevelItem(1)->text(0) + QStringLiteral(": 555-123-4567"));
        QCOMPARE(second->text(QAccessible::Description), QStringLiteral("Call 555-123-4567 today"));
        QCOMPARE(second->parent(), list);
        QCOMPARE(list->indexOfChild(second), 1);
        const QPoint centre = second->rect().center();
        QCOMPARE(list->childAt(centre.x(), centre.y()), second);

        // Entering the list from the keyboard makes its first row current, and that row has focus.
        QVERIFY(!r.matches->currentItem());
        QTest::keyClick(r.window, Qt::Key_M, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), r.matches);
        QCOMPARE(r.matches->currentItem(), r.matches->topLevelItem(0));
        QCOMPARE(list->focusChild(), list->child(0));
        QVERIFY(list->child(0)->state().focused && !second->state().focused);

        // Space unticks the current row, and so does the row's own toggle action, both ways.
        QTest::keyClick(r.matches, Qt::Key_Down);
        QCOMPARE(list->focusChild(), second);
        QTest::keyClick(r.matches, Qt::Key_Space);
        QVERIFY(!second->state().checked);
        second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(second->state().checked);
        QVERIFY(r.window->plan().files[0].pages[0].matches[1].ticked);

        // A new area takes focus on the page, which is an image and names the area to move; its
        // position leads the page's description.
        QTest::keyClick(r.window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::focusWidget(), r.preview);
        QAccessibleInterface* page = QAccessible::queryAccessibleInterface(r.preview);
        QCOMPARE(page->role(), QAccessible::Graphic);
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Image of the page, with area 1 to move"));
        QTest::keyClick(r.preview, Qt::Key_Right);
        const QString description = page->text(QAccessible::Description);
        QVERIFY2(description.startsWith(r.areas->item(0)->text() + QLatin1Char('.')), qPrintable(description));
        QVERIFY(description.contains(QStringLiteral("page 1 of 4")));
        // What the keys act on is a part of the image with focus, made anew for each move: a screen
        // reader speaks a new focus, where it would not speak a changed name.
        QAccessibleInterface* moved = page->focusChild();
        QVERIFY(moved && moved->state().focused);
        QCOMPARE(moved->text(QAccessible::Name), r.areas->item(0)->text());
        QCOMPARE(moved->parent(), page);
        QCOMPARE(page->indexOfChild(moved), 0);
        const QAccessible::Id first_move = QAccessible::uniqueId(moved);
        QTest::keyClick(r.preview, Qt::Key_Down);
        QCOMPARE(page->focusChild()->text(QAccessible::Name), r.areas->item(0)->text());
        QVERIFY(QAccessible::uniqueId(page->focusChild()) != first_move);

        // Paging from the page: the pages list follows while focus stays on the page.
        QTest::keyClick(r.preview, Qt::Key_PageDown, Qt::ControlModifier);
        QTRY_COMPARE(r.window->shown_page(), 1);
        QCOMPARE(r.pages->currentItem(), r.pages->topLevelItem(0)->child(1));
        QCOMPARE(QApplication::focusWidget(), r.preview);
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Image of the page"));
        QCOMPARE(page->focusChild()->text(QAccessible::Name),
                 widget<QLabel>(r.window, QStringLiteral("page_label"))->text());
        QVERIFY(page->focusChild()->text(QAccessible::Name).contains(QStringLiteral("page 2 of 4")));
    }

    // A match and an area are never selected at once, in the lists or ringed on the page.
    void one_selection_at_a_time()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.wait_for_picture());
        const PageRect match = plan_.files[0].pages[0].matches[0].rects[0];
        const auto ringed = [&](const PageRect& box) {
            const QRectF at = r.preview->widget_rect(box);
            const QColor ring = r.grab().pixelColor(int(at.left()) - 4, int(at.center().y()));
            return ring.blue() > 200 && ring.red() < 120;
        };

        r.matches->setCurrentItem(r.matches->topLevelItem(0));
        QVERIFY(ringed(match));
        QTest::mouseClick(r.button("add_area_btn"), Qt::LeftButton);
        QCOMPARE(r.areas->currentRow(), 0);
        QVERIFY(r.matches->selectedItems().isEmpty() && !r.matches->currentItem());
        QVERIFY(!ringed(match));
        const PageRect area = r.window->plan().files[0].pages[0].areas.at(0);
        QVERIFY(ringed(area));

        QTest::mouseClick(r.preview, Qt::LeftButton, {}, r.preview->widget_rect(match).center().toPoint());
        QCOMPARE(r.matches->currentItem(), r.matches->topLevelItem(0));
        QVERIFY(r.areas->selectedItems().isEmpty() && r.areas->currentRow() < 0);
        QVERIFY(!r.button("remove_area_btn")->isEnabled());
        QVERIFY(ringed(match) && !ringed(area));
    }

    // The divider between the lists and the page moves from the keyboard and says how far.
    void the_divider_moves_by_keys_and_tells_its_share()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        Review r(main, plan_);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QVERIFY(r.activate());
        auto* splitter = widget<QSplitter>(r.window, QStringLiteral("review_splitter"));
        QSplitterHandle* handle = splitter->handle(1);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(handle);
        QCOMPARE(spoken->role(), QAccessible::Separator);
        QVERIFY(!spoken->text(QAccessible::Name).isEmpty());
        QAccessibleValueInterface* value = spoken->valueInterface();
        QVERIFY(value);
        const auto share = [&] { return value->currentValue().toInt(); };
        const auto lists = [&] { return splitter->sizes().at(0); };

        handle->setFocus();
        const int width = lists(), before = share();
        QTest::keyClick(handle, Qt::Key_Left);
        QCOMPARE(lists(), width - 20);
        QTest::keyClick(handle, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(lists(), width + 80);
        QVERIFY(share() > before);
        QTest::keyClick(handle, Qt::Key_Home);
        QCOMPARE(lists(), r.window->findChild<QWidget*>(QStringLiteral("review_lists"))->minimumSizeHint().width());
        QTest::keyClick(handle, Qt::Key_End);
        QCOMPARE(splitter->sizes().at(1),
                 r.window->findChild<QWidget*>(QStringLiteral("review_view"))->minimumSizeHint().width());
        value->setCurrentValue(50);
        QVERIFY(std::abs(share() - 50) <= 1);
    }

    // The main window starts on the control that matters: choosing files, then redacting them.
    void main_window_focus_starts_on_what_comes_next()
    {
        PDFRedactorApp main;
        Ui ui(&main);
        QVERIFY(open_window(main));
        QApplication::setActiveWindow(&main);
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QCOMPARE(QApplication::focusWidget(), ui.pick);
        QVERIFY(!(ui.main_frame->focusPolicy() & Qt::TabFocus));
        main.open_paths({qpath(doc_)});
        QCOMPARE(QApplication::focusWidget(), ui.redact);

        // Ctrl+R takes focus from there straight into the review, through none of the controls
        // that finding the matches disables meanwhile; closing the review brings it back.
        QList<QPointer<QWidget>> focused;
        connect(qApp, &QApplication::focusChanged, &main, [&](QWidget*, QWidget* now) {
            if (now) focused << now;
        });
        QTest::keyClick(&main, Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(main.findChild<ReviewWindow*>(), 30000);
        Review r(main.findChild<ReviewWindow*>());
        QVERIFY(r.activate());
        QVERIFY(!focused.isEmpty());
        for (const QPointer<QWidget>& w : focused)
            QVERIFY2(w && w->window() == r.window, qPrintable(w ? w->objectName() : QStringLiteral("(gone)")));
        QTest::mouseClick(r.button("cancel_btn"), Qt::LeftButton);
        QTRY_VERIFY(!r.window);
        QApplication::setActiveWindow(&main);
        QTRY_COMPARE(QApplication::focusWidget(), ui.redact);
    }

    void a_page_that_cannot_be_drawn_says_why_and_an_empty_plan_still_applies()
    {
        PDFRedactorApp main;
        QVERIFY(open_window(main));
        RedactionPlan gone;
        gone.files = {{(dir_ / "moved-away.pdf").string(), {}, 1, {{0, 612, 792, false, {}, {}}}}};
        {
            Review r(main, gone);
            QVERIFY(QTest::qWaitForWindowExposed(r.window));
            QTRY_VERIFY_WITH_TIMEOUT(!r.preview->failure().isEmpty(), 20000);
            QVERIFY(!r.preview->has_picture());
            QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("review-missing-file.png"))));
            // The plan can still be applied; the step that applies it reports the missing file.
            QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
            QVERIFY(r.applied->has_value());
        }
        Review r(main, RedactionPlan{});
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QCOMPARE(widget<QLabel>(r.window, QStringLiteral("page_label"))->text(), QStringLiteral("No pages to review"));
        QVERIFY(!r.button("next_page_btn")->isEnabled());
        QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
        QVERIFY(r.applied->has_value() && (*r.applied)->files.empty());
    }

    // From the main window to the file on disk: find, untick a false match, black out a name no
    // pattern knows by dragging over it, apply; then keep a report of it.
    void reviewed_run_redacts_what_is_ticked_and_marked_then_reports_it_privately()
    {
        const fs::path dir = fixtures::scratch_dir("reviewed-run");
        const fs::path doc = dir / "quist-letter.pdf";
        fixtures::Page page;
        page.texts = {{72, 100, "Employee SSN 123-45-6789"},
                      {72, 140, "Invoice 555-123-4567 paid"},
                      {72, 180, "Mail jane.doe@example.com"},
                      {72, 220, "Approved by Zephyrine"},
                      {72, 400, "Signed Walter Quist", 14}};
        fixtures::write_pdf(doc, {page});
        const auto before = listing(dir);

        Desk desk({qpath(doc)});
        auto& [main, ui, boxes] = desk;
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ui.categories[3]->setChecked(false);
        ui.custom_words->setPlainText(QStringLiteral("Zephyrine"));
        QTest::mouseClick(ui.review, Qt::LeftButton);
        // Finding is a run of its own: nothing else can start meanwhile.
        for (QPushButton* b : {ui.redact, ui.review, ui.pick})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));

        ReviewWindow* opened = desk.await_review();
        QVERIFY(opened);
        Review r(opened);
        QCOMPARE(listing(dir), before); // finding wrote nothing
        QVERIFY(log_entries(&main).contains(QStringLiteral("Found 4 match(es) in 1 file(s) for review.")));
        QCOMPARE(r.matches->topLevelItemCount(), 4);
        const int phone = row_of(r.matches, QStringLiteral("555-123-4567"));
        QVERIFY(phone >= 0);
        QVERIFY(r.wait_for_picture());
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("reviewed-run-start.png"))));
        QTest::mouseClick(r.matches->viewport(), Qt::LeftButton, {}, tick_box(r.matches, phone));
        QCOMPARE(r.matches->topLevelItem(phone)->checkState(0), Qt::Unchecked);

        const fixtures::Rect name = fixtures::search_page(doc, 0, "Walter Quist").at(0);
        const PageRect area{name.x0 - 3, name.y0 - 3, name.x1 + 3, name.y1 + 3};
        drag(r.preview, r.preview->to_widget({area.x0, area.y0}).toPoint(),
             r.preview->to_widget({area.x1, area.y1}).toPoint());
        QCOMPARE(r.areas->count(), 1);
        QVERIFY(r.window->grab().save(screenshot_path(QStringLiteral("reviewed-run-area-marked.png"))));

        QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty(), 60000);
        QCOMPARE(boxes.shown.size(), std::size_t{1});
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Succeeded"));
        for (const char* line : {"SSN: 1", "Phone: 0", "Email: 1", "Custom Words: 1", "Manual areas: 1"})
            QVERIFY2(boxes.shown[0].text.split('\n').contains(QLatin1String(line)), qPrintable(boxes.shown[0].text));
        const QStringList log = log_entries(&main);
        QVERIFY(log.contains(QStringLiteral("Starting permanent redaction for 1 PDF file(s)...")));
        QCOMPARE(log.count(QStringLiteral("Batch 1/1: quist-letter.pdf")), 2); // finding, then applying

        const fs::path output = dir / "quist-letter_anonymized.pdf";
        QCOMPARE(main.last_outputs(), QStringList{qpath(output)});
        const std::string text = poppler_text(output);
        for (const char* kept : {"Employee SSN", "555-123-4567", "Approved by", "Signed"})
            QVERIFY2(text.find(kept) != std::string::npos, kept);
        for (const char* gone : {"123-45-6789", "jane.doe", "example.com", "Zephyrine", "Walter", "Quist"})
            QVERIFY2(text.find(gone) == std::string::npos, gone);
        const QImage drawn = poppler_page(output);
        QVERIFY(!drawn.isNull());
        QVERIFY2(dark_share(drawn, QRectF(area.x0, area.y0, area.width(), area.height())) > 0.97,
                 "the marked area is not black");

        QVERIFY(main.grab().save(screenshot_path(QStringLiteral("window-after-reviewed-run.png"))));

        // The report, as JSON by its name and as a page by the filter chosen for a bare name.
        QVERIFY(ui.save_report->isVisible() && ui.save_report->isEnabled());
        const std::vector<std::string> secrets{"123-45-6789", "555-123-4567", "jane.doe@example.com", "Zephyrine",
                                               "Quist"};
        const std::string digest = umbraveil::sha256_of_file(doc).hex();
        {
            SaveAnswer save(qpath(dir / "run.json"), QStringLiteral("HTML page (*.html *.htm)"));
            QTest::mouseClick(ui.save_report, Qt::LeftButton);
            QCOMPARE(save.requests.size(), std::size_t{1});
            QVERIFY(!save.requests[0].suggested.contains(QStringLiteral("quist")));
        }
        {
            SaveAnswer save(qpath(dir / "run"), QStringLiteral("HTML page (*.html *.htm)"));
            QTest::mouseClick(ui.save_report, Qt::LeftButton);
        }
        const QString json = read_file(dir / "run.json"), html = read_file(dir / "run.html");
        QVERIFY(json.trimmed().startsWith('{'));
        QVERIFY(html.trimmed().startsWith(QStringLiteral("<!DOCTYPE"), Qt::CaseInsensitive));
        for (const QString& report : {json, html}) {
            QVERIFY(report.contains(QString::fromStdString(digest)));
            const auto leaked = fixtures::secrets_in(report.toStdString(), secrets);
            QVERIFY2(leaked.empty(), leaked.empty() ? "" : leaked[0].c_str());
        }
        QCOMPARE(log_entries(&main).last(), QStringLiteral("Saved the run report:\n") + qpath(dir / "run.html"));

        // A bare name whose file exists is not replaced without asking.
        umbraveil::app::MessageBox::setNextAnswer(QMessageBox::No);
        {
            SaveAnswer save(qpath(dir / "run"), QStringLiteral("JSON report (*.json)"));
            std::ofstream(dir / "run.json") << "kept";
            QTest::mouseClick(ui.save_report, Qt::LeftButton);
        }
        QCOMPARE(boxes.shown.back().kind, BoxKind::Question);
        QCOMPARE(read_file(dir / "run.json"), QStringLiteral("kept"));
        QCOMPARE(umbraveil::app::MessageBox::pendingAnswers(), 0);
    }

    // A reason typed in the main window is what the review lists beside each match, what the
    // output shows inside the boxes (an area marked by hand takes the one for areas), and what
    // the next window starts with.
    void a_reason_from_the_main_window_reaches_the_review_and_the_boxes()
    {
        const fs::path doc = memo_in("reasons-review"), dir = doc.parent_path();
        // The reasons are remembered for good: forgotten again however this test ends.
        struct Forget {
            ~Forget() { umbraveil::app::user_settings()->remove(QStringLiteral("criteria/reasons")); }
        } forget;
        {
            Desk desk({qpath(doc)});
            auto& [main, ui, boxes] = desk;
            auto* ssn = main.findChild<QLineEdit*>(QStringLiteral("reason_vars.SSN"));
            auto* areas = main.findChild<QLineEdit*>(QStringLiteral("reason_vars.Manual areas"));
            QVERIFY(ssn && areas);
            QVERIFY(!ssn->accessibleName().isEmpty());
            ui.custom_words->setPlainText(QString());
            ssn->clear(); // what an earlier run of these tests left remembered
            ssn->setFocus();
            QTest::keyClicks(ssn, QStringLiteral("(b)(6)"));
            areas->setText(QStringLiteral("s.40"));

            ReviewWindow* opened = desk.review();
            QVERIFY(opened);
            Review r(opened);
            QCOMPARE(r.matches->topLevelItemCount(), 1);
            QCOMPARE(r.matches->headerItem()->text(2), QStringLiteral("Reason"));
            QCOMPARE(r.matches->topLevelItem(0)->text(2), QStringLiteral("(b)(6)"));
            QVERIFY(r.wait_for_picture());
            const fixtures::Rect word = fixtures::search_page(doc, 0, "Employee").at(0);
            const PageRect area{word.x0 - 2, word.y0 - 3, word.x1 + 2, word.y1 + 3};
            drag(r.preview, r.preview->to_widget({area.x0, area.y0}).toPoint(),
                 r.preview->to_widget({area.x1, area.y1}).toPoint());
            QCOMPARE(r.areas->count(), 1);
            QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty(), 60000);
            QCOMPARE(boxes.shown.back().title, QStringLiteral("Redaction Succeeded"));
        }
        const std::string text = poppler_text(dir / "memo_anonymized.pdf");
        QVERIFY2(text.find("(b)(6)") != std::string::npos, text.c_str());
        QVERIFY2(text.find("s.40") != std::string::npos, text.c_str());
        for (const char* gone : {"123-45-6789", "Employee"})
            QVERIFY2(text.find(gone) == std::string::npos, gone);

        PDFRedactorApp again;
        QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("reason_vars.SSN"))->text(), QStringLiteral("(b)(6)"));
    }

    // Cancelling a review writes nothing and takes nothing away: the outputs of the run before
    // stay there to open, and its report to save.
    void cancelled_review_writes_nothing_and_keeps_the_last_run()
    {
        const fs::path doc = memo_in("cancelled-review"), dir = doc.parent_path();
        Desk desk({qpath(doc)});
        auto& [main, ui, boxes] = desk;
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty(), 60000);
        const QStringList outputs = main.last_outputs();
        QCOMPARE(outputs.size(), 1);
        const auto before = listing(dir);

        ReviewWindow* opened = desk.review();
        QVERIFY(opened);
        Review r(opened);
        QTest::mouseClick(r.button("cancel_btn"), Qt::LeftButton);
        QTRY_VERIFY(!r.window);
        QCOMPARE(boxes.shown.size(), std::size_t{1}); // the first run's summary, nothing since
        QCOMPARE(listing(dir), before);
        QCOMPARE(log_entries(&main).last(), QStringLiteral("Review cancelled. Nothing was redacted."));
        QCOMPARE(main.last_outputs(), outputs);
        for (QPushButton* b : {ui.redact, ui.review, ui.open_doc, ui.open_folder, ui.save_report})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

    // A file that cannot be read is reported as a run reports it; the others are still reviewed.
    void unreadable_files_are_reported_and_left_out_of_the_review()
    {
        const fs::path doc = memo_in("unreadable-review"), gone = doc.parent_path() / "gone.pdf";
        const QString failure = QStringLiteral("\u2022 gone.pdf: File not found: ") + qpath(gone);

        Desk desk({qpath(doc), qpath(gone)});
        auto& [main, ui, boxes] = desk;
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        {
            ReviewWindow* opened = desk.review();
            QVERIFY(opened);
            Review r(opened);
            QCOMPARE(r.pages->topLevelItemCount(), 1);
            auto* notice = widget<QLabel>(r.window, QStringLiteral("review_notice_label"));
            QVERIFY(notice->isVisible());
            QVERIFY(notice->text().startsWith(QStringLiteral("1 file(s) could not be read")));
            QVERIFY(log_entries(&main).contains(QStringLiteral("FAILED FILES:\n") + failure));
            QVERIFY(boxes.shown.empty());
        }

        choose_files(main, {qpath(gone)});
        QVERIFY(!desk.review());
        QCOMPARE(boxes.shown[0].kind, BoxKind::Error);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Review Failed"));
        QCOMPARE(boxes.shown[0].text, failure);
        QVERIFY(!main.findChild<ReviewWindow*>());
        QVERIFY(ui.review->isEnabled() && ui.redact->isEnabled());
        QVERIFY(!ui.save_report->isEnabled()); // no run has ended, so there is nothing to report
    }

    // The plan was made from the file as it was; a file replaced while it was being reviewed is
    // refused rather than redacted by boxes that may no longer cover anything.
    void a_file_changed_during_the_review_is_refused()
    {
        const fs::path doc = memo_in("changed-during-review");
        Desk desk({qpath(doc)});
        auto& [main, ui, boxes] = desk;
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ReviewWindow* opened = desk.review();
        QVERIFY(opened);
        Review r(opened);

        fixtures::Page moved;
        moved.texts = {{72, 300, "Employee SSN 123-45-6789"}};
        fixtures::write_pdf(doc, {moved});
        QTest::mouseClick(r.button("apply_btn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty(), 60000);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Failed"));
        QVERIFY2(boxes.shown[0].text.startsWith(QStringLiteral("\u2022 memo.pdf: ")), qPrintable(boxes.shown[0].text));
        QCOMPARE(listing(doc.parent_path()), std::vector<fs::path>{doc});
        QVERIFY(main.last_outputs().isEmpty());
    }

    void picture_cache_keeps_the_most_recent_within_its_budget()
    {
        using umbraveil::app::PageImageCache;
        QImage image(100, 100, QImage::Format_RGB888);
        const qsizetype size = image.sizeInBytes();
        PageImageCache cache(3 * size);
        for (int page = 0; page < 3; ++page)
            cache.insert({0, page, 100}, {image, {}});
        QVERIFY(!cache.find({0, 0, 100}).isNull()); // now the most recent
        cache.insert({0, 3, 100}, {image, {}});
        QCOMPARE(cache.count(), 3);
        QCOMPARE(cache.bytes(), 3 * size);
        QVERIFY(cache.find({0, 1, 100}).isNull()); // the least recently used went
        QVERIFY(!cache.find({0, 0, 100}).isNull());
        QVERIFY(cache.find({0, 0, 200}).isNull()); // another zoom is another picture
        cache.insert({0, 0, 100}, {image, {}});    // replaced, not counted twice
        QCOMPARE(cache.bytes(), 3 * size);
        cache.insert({1, 0, 400}, {QImage(400, 400, QImage::Format_RGB888), {}}); // larger than the budget
        QVERIFY(cache.find({1, 0, 400}).isNull());
        QCOMPARE(cache.count(), 3);
    }
};

QTEST_MAIN(ReviewTest)
#include "ReviewTest.moc"

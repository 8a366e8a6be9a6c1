// Where a review stands, with no window: paging across files, the edits of the page in view and
// the zoom, as the review window relies on them.
#include <QTest>
#include <optional>
#include <utility>

#include "ReviewCursor.h"

using umbraveil::FilePlan;
using umbraveil::PagePlan;
using umbraveil::PageRect;
using umbraveil::RedactionPlan;
using umbraveil::app::ReviewCursor;

using Position = std::pair<int, int>;
Q_DECLARE_METATYPE(PageRect)

namespace {

// One file per entry, each with that many pages of 600 x 800 points and one match per page.
RedactionPlan plan_of(std::initializer_list<int> pages_per_file)
{
    RedactionPlan plan;
    for (int count : pages_per_file) {
        FilePlan& file = plan.files.emplace_back();
        file.path = "file" + std::to_string(plan.files.size()) + ".pdf";
        for (int p = 0; p < count; ++p) {
            PagePlan& page = file.pages.emplace_back();
            page.index = p;
            page.width = 600;
            page.height = 800;
            page.matches.push_back({umbraveil::Category::Email, "a@b.example", "mail a@b.example", {}, true});
        }
    }
    return plan;
}

Position at(const ReviewCursor& c)
{
    return {c.file(), c.page()};
}

} // namespace

class ReviewCursorTest : public QObject {
    Q_OBJECT

private slots:
    void starts_on_the_first_page_there_is()
    {
        QCOMPARE(at(ReviewCursor(plan_of({2, 1}))), Position(0, 0));
        QCOMPARE(at(ReviewCursor(plan_of({0, 0, 3}))), Position(2, 0));

        // A review of files none of which has a page shows nothing, and every edit is refused.
        ReviewCursor empty(plan_of({0, 0}));
        QCOMPARE(at(empty), Position(-1, -1));
        QVERIFY(!empty.shown() && !empty.shown_file());
        QVERIFY(!empty.neighbour(+1) && !empty.neighbour(-1));
        QVERIFY(!empty.set_ticked(0, false));
        QCOMPARE(empty.add_area({0, 0, 10, 10}), -1);
        QVERIFY(!empty.edited());
    }

    // Pages follow each other across files and skip files without pages, in both directions.
    void pages_through_every_file()
    {
        ReviewCursor c(plan_of({2, 0, 1, 0, 3}));
        const std::vector<Position> order{{0, 0}, {0, 1}, {2, 0}, {4, 0}, {4, 1}, {4, 2}};
        for (std::size_t i = 1; i < order.size(); ++i) {
            const auto next = c.neighbour(+1);
            QVERIFY(next);
            QCOMPARE(*next, order[i]);
            QVERIFY(c.move_to(next->first, next->second));
        }
        QVERIFY(!c.neighbour(+1));
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            const auto previous = c.neighbour(-1);
            QVERIFY(previous);
            QCOMPARE(*previous, order[i - 1]);
            QVERIFY(c.move_to(previous->first, previous->second));
        }
        QVERIFY(!c.neighbour(-1));
    }

    void refuses_pages_the_plan_does_not_hold_data()
    {
        QTest::addColumn<int>("file");
        QTest::addColumn<int>("page");
        QTest::newRow("no file before the first") << -1 << 0;
        QTest::newRow("file without pages") << 1 << 0;
        QTest::newRow("page past the file's last") << 0 << 2;
        QTest::newRow("negative page") << 0 << -1;
        QTest::newRow("file past the last") << 3 << 0;
    }
    void refuses_pages_the_plan_does_not_hold()
    {
        QFETCH(int, file);
        QFETCH(int, page);
        ReviewCursor c(plan_of({2, 0, 1}));
        QVERIFY(c.move_to(2, 0));
        QVERIFY(!c.move_to(file, page));
        QCOMPARE(at(c), Position(2, 0));
    }

    // A plan read from a file holds only some pages; a picture for page 5 of the document must
    // find its row even though it is the second in the list.
    void finds_a_page_by_its_number_in_the_document()
    {
        RedactionPlan plan = plan_of({3});
        plan.files[0].pages[1].index = 4;
        plan.files[0].pages[2].index = 9;
        const ReviewCursor c(std::move(plan));
        QCOMPARE(c.position_of(0, 4), 1);
        QCOMPARE(c.position_of(0, 9), 2);
        QCOMPARE(c.position_of(0, 5), -1);
        QCOMPARE(c.position_of(1, 0), -1);
    }

    // Only a change counts as an edit, and an edit goes to the page in view.
    void edits_the_page_in_view()
    {
        ReviewCursor c(plan_of({2, 1}));
        QVERIFY(!c.set_ticked(0, true));  // already ticked
        QVERIFY(!c.set_ticked(1, false)); // no such match
        QVERIFY(!c.nudge_area(0, 5, 5, false));
        QVERIFY(!c.remove_area(0));
        QVERIFY(!c.edited());

        QVERIFY(c.move_to(1, 0));
        QVERIFY(c.set_ticked(0, false));
        QVERIFY(c.edited());
        QCOMPARE(c.add_area({10, 10, 50, 30}), 0);
        QCOMPARE(c.add_area({60, 10, 90, 30}), 1);
        QVERIFY(c.remove_area(0));
        QVERIFY(!c.remove_area(1));

        const RedactionPlan& plan = c.plan();
        QVERIFY(plan.files[0].pages[0].matches[0].ticked && plan.files[0].pages[0].areas.empty());
        QVERIFY(!plan.files[1].pages[0].matches[0].ticked);
        QVERIFY((plan.files[1].pages[0].areas == std::vector<PageRect>{PageRect{60, 10, 90, 30}}));

        const ReviewCursor::Totals t = c.totals();
        QCOMPARE(t.files, 2);
        QCOMPARE(t.pages_with_matches, 3);
        QCOMPARE(t.matches, 3);
        QCOMPARE(t.ticked, 2);
        QCOMPARE(t.areas, 1);
    }

    // Keys move or resize an area on a 600 x 800 page; it never leaves the page nor shrinks
    // below the smallest area a drag can make.
    void nudges_an_area_within_the_page_data()
    {
        QTest::addColumn<PageRect>("area");
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<bool>("resize");
        QTest::addColumn<PageRect>("expected");
        QTest::newRow("move") << PageRect{100, 100, 200, 150} << 10.0 << -20.0 << false << PageRect{110, 80, 210, 130};
        QTest::newRow("move stops at the left and top")
            << PageRect{5, 3, 105, 53} << -50.0 << -50.0 << false << PageRect{0, 0, 100, 50};
        QTest::newRow("move stops at the right and bottom")
            << PageRect{550, 780, 590, 795} << 50.0 << 50.0 << false << PageRect{560, 785, 600, 800};
        QTest::newRow("grow stops at the page's edge")
            << PageRect{500, 700, 550, 750} << 100.0 << 100.0 << true << PageRect{500, 700, 600, 800};
        QTest::newRow("shrink stops at the smallest side")
            << PageRect{100, 100, 110, 110} << -20.0 << -20.0 << true << PageRect{100, 100, 104, 104};
        QTest::newRow("a tiny area does not grow on a shrink")
            << PageRect{100, 100, 102, 101} << -1.0 << -1.0 << true << PageRect{100, 100, 102, 101};
        QTest::newRow("an area hanging over the edge is not pulled further out")
            << PageRect{-10, 100, 40, 120} << -5.0 << 0.0 << false << PageRect{-10, 100, 40, 120};
    }
    void nudges_an_area_within_the_page()
    {
        QFETCH(PageRect, area);
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(bool, resize);
        QFETCH(PageRect, expected);
        ReviewCursor c(plan_of({1}));
        QCOMPARE(c.add_area(area), 0);
        const bool changed = c.nudge_area(0, dx, dy, resize);
        const PageRect got = c.shown()->areas[0];
        QVERIFY2(got == expected,
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(got.x0).arg(got.y0).arg(got.x1).arg(got.y1)));
        QCOMPARE(changed, !(area == expected));
    }

    void zoom_stays_within_its_bounds()
    {
        ReviewCursor c(plan_of({1}));
        QCOMPARE(c.zoom(), 1.0);
        QVERIFY(c.can_zoom_in() && c.can_zoom_out());
        for (int i = 0; i < 20; ++i)
            c.zoom_by(1.25);
        QCOMPARE(c.zoom(), ReviewCursor::kMaxZoom);
        QVERIFY(!c.can_zoom_in() && c.can_zoom_out());
        for (int i = 0; i < 40; ++i)
            c.zoom_by(1 / 1.25);
        QCOMPARE(c.zoom(), ReviewCursor::kMinZoom);
        QVERIFY(c.can_zoom_in() && !c.can_zoom_out());
        c.fit_width();
        QCOMPARE(c.zoom(), 1.0);
        QVERIFY(!c.edited()); // looking closer changes nothing in the plan
    }
};

QTEST_GUILESS_MAIN(ReviewCursorTest)
#include "ReviewCursorTest.moc"

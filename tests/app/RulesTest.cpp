// The window's text rules that need no window: size text, shared folder, launch commands, the
// start-up report and the icon reduction.
#include <QImage>
#include <QTest>

#include "AppIcon.h"
#include "DesktopCommandLine.h"
#include "Dialogs.h"
#include "ResultOpener.h"
#include "SelectionText.h"
#include "StartupCheck.h"

using namespace umbraveil::app;

// Checks plain functions that turn paths, sizes, arguments and pixels into values, plus the
// scripted answers of MessageBox. Qt Test pairs a slot with the slot of the same name ending in
// _data, runs the _data slot first and then calls the test once per row. QFETCH finds a column by
// its name and type, so a renamed variable must be renamed in both slots. The message box test is
// the one that touches state held outside the object: it uses up its queued answers and clears its
// observer before it ends.
class RulesTest : public QObject {
    Q_OBJECT

private slots:
    void size_text_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        // The rows sit on either side of half of 0.01 MB: 5242 / 1048576 is about 0.004999 and
        // gives 0.00, while 5243 / 1048576 is just above 0.005 and gives 0.01.
        QTest::newRow("below a half hundredth") << quint64(5242) << "0.00";
        QTest::newRow("above a half hundredth") << quint64(5243) << "0.01";
        QTest::newRow("one MB") << quint64(1048576) << "1.00";
        // Exact ties go to the even last digit: 131072 bytes is exactly 0.125 MB and gives 0.12,
        // while 393216 bytes is exactly 0.375 MB and gives 0.38. Rounding halves upwards would
        // give 0.13 for the first.
        QTest::newRow("tie goes down to even") << quint64(131072) << "0.12";
        QTest::newRow("tie goes up to even") << quint64(393216) << "0.38";
        QTest::newRow("one and a half") << quint64(1572864) << "1.50";
        QTest::newRow("empty") << quint64(0) << "0.00";
        // The cast on the first factor makes the whole product 64-bit; 5 * 1024 * 1048576 is
        // 5368709120, which a 32-bit integer cannot hold.
        QTest::newRow("large") << quint64(5) * 1024 * 1048576 << "5120.00";
    }
    void size_text()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(size_in_mb_text(bytes), text);
    }

    void common_location_posix_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("location");
        QTest::newRow("one folder") << QStringList{"/data/docs/a.pdf", "/data/docs/b.pdf", "/data/docs/c.pdf"}
                                    << "/data/docs";
        QTest::newRow("sibling folders") << QStringList{"/data/a/x.pdf", "/data/b/y.pdf"} << "/data";
        QTest::newRow("only the root") << QStringList{"/home/u/x.pdf", "/tmp/y.pdf"} << "/";
        // Paths are compared component by component. A comparison by characters would find the
        // shared prefix "/data/report", which is not a folder of the second file.
        QTest::newRow("prefix is not a component")
            << QStringList{"/data/report/x.pdf", "/data/reports/y.pdf"} << "/data";
        QTest::newRow("the same file twice") << QStringList{"/data/docs/a.pdf", "/data/docs/a.pdf"} << "/data/docs";
        QTest::newRow("case matters") << QStringList{"/Data/a.pdf", "/data/b.pdf"} << "/";
    }
    void common_location_posix()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, location);
        // The qualification is needed: inside the class, the unqualified name finds this slot,
        // which takes no arguments, and hides the namespace function.
        QCOMPARE(umbraveil::app::common_location_posix(paths), location);
    }

    void common_location_windows_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("location");
        // Letter case is ignored when comparing, but the result keeps the spelling of the first
        // path, so swapping the two inputs would give "c:\docs".
        QTest::newRow("case-blind, spelled as the first")
            << QStringList{"C:\\Docs\\a.pdf", "c:\\docs\\sub\\b.pdf"} << "C:\\Docs";
        QTest::newRow("different drives") << QStringList{"C:\\a.pdf", "D:\\a.pdf"} << "Multiple folders";
        // Forward slashes count as separators and come out as backslashes, even though the first
        // path was written with forward slashes.
        QTest::newRow("either slash") << QStringList{"C:/Work/x/a.pdf", "C:\\Work\\y\\b.pdf"} << "C:\\Work";
        // At the root the trailing backslash stays, because "C:" alone means the current directory
        // on that drive.
        QTest::newRow("drive root") << QStringList{"C:\\a\\x.pdf", "C:\\b\\y.pdf"} << "C:\\";
        QTest::newRow("same share") << QStringList{"\\\\srv\\share\\t\\a.pdf", "\\\\SRV\\Share\\t\\b.pdf"}
                                    << "\\\\srv\\share\\t";
        // Server and share together form the root, so two shares on one server have no common
        // location and get the fixed text instead of "\\srv".
        QTest::newRow("different shares")
            << QStringList{"\\\\srv\\one\\a.pdf", "\\\\srv\\two\\a.pdf"} << "Multiple folders";
        QTest::newRow("share and drive") << QStringList{"\\\\srv\\one\\a.pdf", "C:\\a.pdf"} << "Multiple folders";
        QTest::newRow("the same file twice") << QStringList{"C:\\Docs\\a.pdf", "c:\\DOCS\\A.PDF"} << "C:\\Docs";
    }
    void common_location_windows()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, location);
        QCOMPARE(umbraveil::app::common_location_windows(paths), location);
    }

    void launch_commands_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("open_program");
        QTest::addColumn<QStringList>("open_args");
        QTest::addColumn<QString>("reveal_program");
        QTest::addColumn<QStringList>("reveal_args");
        // The open program is empty here and the path is passed on unchanged. The reveal command
        // turns the slashes into backslashes and joins "/select," and the path into a single
        // argument, spaces included and without added quotes.
        QTest::newRow("windows") << int(Platform::Windows) << "C:/My Docs/a b.pdf"
                                 << "" << QStringList{"C:/My Docs/a b.pdf"} << "explorer.exe"
                                 << QStringList{"/select,C:\\My Docs\\a b.pdf"};
        QTest::newRow("macos") << int(Platform::MacOS) << "/Users/u/a b.pdf"
                               << "open" << QStringList{"/Users/u/a b.pdf"} << "open"
                               << QStringList{"-R", "/Users/u/a b.pdf"};
        // There is no option for selecting a file here, so revealing it means opening its parent
        // folder.
        QTest::newRow("linux") << int(Platform::Other) << "/home/u/a b.pdf"
                               << "xdg-open" << QStringList{"/home/u/a b.pdf"} << "xdg-open" << QStringList{"/home/u"};
        // The parent of a file at the top must come out as "/", not as the empty text before the
        // only slash.
        QTest::newRow("file at the root") << int(Platform::Other) << "/a.pdf"
                                          << "xdg-open" << QStringList{"/a.pdf"} << "xdg-open" << QStringList{"/"};
    }
    void launch_commands()
    {
        QFETCH(int, platform);
        QFETCH(QString, path);
        QFETCH(QString, open_program);
        QFETCH(QStringList, open_args);
        QFETCH(QString, reveal_program);
        QFETCH(QStringList, reveal_args);
        const auto p = static_cast<Platform>(platform);
        // The extra parentheses keep the comma between the braces from being read by the
        // preprocessor as another macro argument.
        QCOMPARE(open_command(p, path), (LaunchCommand{open_program, open_args}));
        QCOMPARE(reveal_command(p, path), (LaunchCommand{reveal_program, reveal_args}));
    }

    void missing_components_report()
    {
        // The bullets follow the order of the list passed in, and one install command follows them
        // after an empty line.
        QCOMPARE(missing_components_message({TOOLKIT_COMPONENT, PDF_ENGINE_COMPONENT}),
                 QStringLiteral("Umbraveil cannot start because the following libraries are missing:\n"
                                "\n"
                                "\u2022 ") +
                     TOOLKIT_COMPONENT + "\n\u2022 " + PDF_ENGINE_COMPONENT +
                     "\n\nInstall them with:\n\nsudo apt-get install libqt6widgets6 qt6-qpa-plugins libmupdf-dev");
    }

    void desktop_arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QString>("error");
        // A lone "-" counts as a path, not as an option.
        QTest::newRow("files and folders")
            << QStringList{"a.pdf", "/docs", "-"} << QStringList{"a.pdf", "/docs", "-"} << false << false << "";
        QTest::newRow("help") << QStringList{"a.pdf", "--help"} << QStringList{"a.pdf"} << true << false << "";
        QTest::newRow("short help") << QStringList{"-h"} << QStringList{} << true << false << "";
        QTest::newRow("version") << QStringList{"--version"} << QStringList{} << false << true << "";
        // The first "--" is dropped and ends option parsing, so "--help" lands in the paths and
        // the help flag stays false.
        QTest::newRow("after --, options are files")
            << QStringList{"--", "--help", "-x.pdf"} << QStringList{"--help", "-x.pdf"} << false << false << "";
        // Parsing goes on after an unknown option: "a.pdf" is still collected, but the later "-z"
        // does not replace the error for "--bogus".
        QTest::newRow("unknown option, the first named")
            << QStringList{"--bogus", "a.pdf", "-z"} << QStringList{"a.pdf"} << false << false
            << "unknown option --bogus";
    }
    void desktop_arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, paths);
        QFETCH(bool, help);
        QFETCH(bool, version);
        QFETCH(QString, error);
        const DesktopArguments parsed = parse_desktop_arguments(arguments);
        QCOMPARE(parsed.paths, paths);
        QCOMPARE(parsed.show_help, help);
        QCOMPARE(parsed.show_version, version);
        QCOMPARE(parsed.error, error);
    }

    void message_boxes_answered_in_advance()
    {
        // The default is Yes, so a No returned below can only come from a queued answer.
        const MessageBoxRequest question{nullptr,
                                         BoxKind::Question,
                                         QStringLiteral("Overwrite?"),
                                         QStringLiteral("?"),
                                         QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::Yes};
        // Answers given in a row are used in turn, and no box is shown for them.
        MessageBox::setNextAnswer(QMessageBox::No);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        QCOMPARE(MessageBox::show(question), QMessageBox::No);
        QCOMPARE(MessageBox::show(question), QMessageBox::Yes);
        // An empty queue here ensures that the observer part below starts without leftover
        // answers.
        QCOMPARE(MessageBox::pendingAnswers(), 0);

        // Watched, a box nobody answered takes its default button instead of waiting for a user.
        QStringList seen;
        // The observer is also told about boxes that have a queued answer, which is why two titles
        // are expected at the end.
        MessageBox::setObserver([&seen](const MessageBoxRequest& r) { seen << r.title; });
        MessageBox::setNextAnswer(QMessageBox::No);
        QCOMPARE(MessageBox::show(question), QMessageBox::No);
        QCOMPARE(MessageBox::show(question), QMessageBox::Yes);
        // The lambda holds a reference to the local list, so the observer has to be removed before
        // that list goes out of scope.
        MessageBox::setObserver({});
        QCOMPARE(seen, (QStringList{"Overwrite?", "Overwrite?"}));
    }

    void header_icon_size_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("reduced");
        // The reduced side is side / 5 rounded up, since pixel 0 is always taken: 64 gives 13,
        // with the last sample at 12 * 5 = 60. For 181 the 37th sample falls exactly on the last
        // pixel, 180.
        QTest::newRow("embedded size") << 64 << 13;
        QTest::newRow("exact multiple") << 180 << 36;
        QTest::newRow("one more") << 181 << 37;
        QTest::newRow("tiny") << 1 << 1;
    }
    void header_icon_size()
    {
        QFETCH(int, side);
        QFETCH(int, reduced);
        QImage image(side, side, QImage::Format_ARGB32);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, qRgba(x % 256, y % 256, (x * y) % 256, 255));
        const QImage small = every_fifth_pixel(image);
        // Checking the size first keeps the loops below within the reduced image.
        QCOMPARE(small.size(), QSize(reduced, reduced));
        // Every fifth pixel from the top-left one, not a smoothed average.
        for (int y = 0; y < reduced; ++y)
            for (int x = 0; x < reduced; ++x)
                QCOMPARE(small.pixel(x, y), image.pixel(x * 5, y * 5));
    }
};

// This main creates no GUI application, so the tests can run without a display but cannot create
// widgets.
QTEST_GUILESS_MAIN(RulesTest)
#include "RulesTest.moc"

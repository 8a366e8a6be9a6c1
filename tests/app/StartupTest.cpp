// The built program refuses to start where it cannot show its window, with exit status 1 and no
// abort on the way. Without a display it says so plainly; only a toolkit that truly cannot start
// gets the report of missing libraries and the command that installs them.
#include <QProcess>
#include <QTest>

#include "StartupCheck.h"

using umbraveil::app::missing_components_message;
using umbraveil::app::NO_DISPLAY_MESSAGE;
using umbraveil::app::TOOLKIT_COMPONENT;

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void cannot_start_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("no_display");
        // As over ssh without X forwarding: nothing names a display.
        QTest::newRow("empty environment") << QStringList{} << true;
        QTest::newRow("display that does not answer") << QStringList{"DISPLAY=:987654"} << true;
        QTest::newRow("platform that cannot start") << QStringList{"QT_QPA_PLATFORM=no-such-platform"} << false;
    }
    void cannot_start()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, no_display);
        QProcess program;
        QProcessEnvironment env;
        for (const QString& entry : environment)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(UMBRAVEIL_PROGRAM), {});
        QVERIFY(program.waitForFinished(30000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(!err.contains(QStringLiteral("terminate called")) && !err.contains(QStringLiteral("Aborted")),
                 qPrintable(err));
        if (no_display) {
            // Nothing is missing, so nothing is offered for installing; Qt's own account of its
            // plugins would only mislead.
            QCOMPARE(err, NO_DISPLAY_MESSAGE + "\n");
            QCOMPARE(out, QString());
        } else {
            QCOMPARE(out, missing_components_message({TOOLKIT_COMPONENT}) + "\n");
        }
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "StartupTest.moc"

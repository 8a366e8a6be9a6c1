// The built program refuses to start without a display: its report on standard output and
// exit status 1, with no abort on the way.
#include <QProcess>
#include <QTest>

#include "StartupCheck.h"

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void no_display_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("empty environment") << QStringList{};
        QTest::newRow("platform that cannot start") << QStringList{"QT_QPA_PLATFORM=no-such-platform"};
        QTest::newRow("display that does not answer") << QStringList{"DISPLAY=:987654"};
    }
    void no_display()
    {
        QFETCH(QStringList, environment);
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
        QCOMPARE(out, umbraveil::app::missing_components_message({umbraveil::app::TOOLKIT_COMPONENT}) + "\n");
        QVERIFY2(!err.contains(QStringLiteral("terminate called")) && !err.contains(QStringLiteral("Aborted")),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "StartupTest.moc"

/*
 * Tests the start-up end to end. Each test launches startup_probe as a separate process with a
 * throwaway home, the offscreen platform and chosen environment settings. It then checks the JSON
 * report the probe leaves and, where a loopback server is given, what reached that server. Wrong
 * wrapper versions must end with exit code 1 after one critical box and no window. Version 6 must
 * reach the main window. The last test keeps pictures of the real box and window in SNAPSHOT_DIR.
 */
#include "loopbackhttpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }
    void wrongWrapperVersion_data();
    void wrongWrapperVersion();
    void normalStartWithoutDeviceLibraries();
    void normalStartWithStandInLibraries();
    void snapshotOfTheWindow();
};

namespace {

// The & in this query must show up as &amp; inside the warning's link, as expectedWarning spells
// out.
const char kHelpPage[] = "https://help.test/md?a=1&b=2";

// exitCode stays -1 and report stays empty when the probe fails to start, times out or ends
// abnormally, so each test's first check on exitCode catches those.
struct ProbeRun
{
    int exitCode = -1;
    QJsonObject report;
    QString dataHome;
};

// Runs the start-up in a fresh process with its own home and an empty folder
// for both device-library locations (or, with `deviceLibraries`, the build's
// own stand-ins); serves loopback requests meanwhile.
ProbeRun runProbe(int version, const QString &mode, const QString &outDir, const QString &webHost,
                  const QTemporaryDir &home, bool deviceLibraries = false)
{
    ProbeRun run;
    run.dataHome = home.filePath("data");
    QDir().mkpath(run.dataHome);
    QDir().mkpath(home.filePath("empty"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", run.dataHome);
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (deviceLibraries) {
        env.remove("CHATRESCUE_MOBILE_DEVICE_DIR");
        env.remove("CHATRESCUE_APP_SUPPORT_DIR");
    } else {
        env.insert("CHATRESCUE_MOBILE_DEVICE_DIR", home.filePath("empty"));
        env.insert("CHATRESCUE_APP_SUPPORT_DIR", home.filePath("empty"));
    }
    // Removed so a value in the runner's own environment cannot reach the probe.
    env.remove("CHATRESCUE_SIMULATED_PHONES");
    env.insert("CHATRESCUE_WEB_HOST", webHost);
    env.insert("CHATRESCUE_HELP_URL", kHelpPage);
    env.insert("CHATRESCUE_SUPPORT_CONTACT", "help@support.test");

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The spy is attached before start, so an early exit is still recorded; the isEmpty check then
    // skips a wait that would otherwise run the full 60 seconds for a signal already caught.
    QSignalSpy finished(&probe, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    probe.start(QCoreApplication::applicationDirPath() + "/startup_probe",
                {QString::number(version), mode, outDir});
    if (!probe.waitForStarted() || (finished.isEmpty() && !finished.wait(60000))) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    if (probe.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = probe.exitCode();
    QFile file(QDir(outDir).filePath("startup.json"));
    if (file.open(QIODevice::ReadOnly))
        run.report = QJsonDocument::fromJson(file.readAll()).object();
    return run;
}

// Takes everything after "&err=", undoes the body's character swaps (! for /, - for =, %2B for +)
// and decodes the rest as Base64 UTF-8; for example a coded tail "YQ--" becomes "YQ==" and decodes
// to "a".
QString decodedError(const QByteArray &body)
{
    QByteArray coded = body.mid(body.indexOf("&err=") + 5);
    coded.replace("%2B", "+").replace('!', '/').replace('-', '=');
    return QString::fromUtf8(QByteArray::fromBase64(coded));
}

// Compared whole, so the help link from kHelpPage, with its & escaped, and the text around it must
// match exactly.
QString expectedWarning()
{
    return "Failed to load (Apple Mobile Device) framework. Plese click "
           "<a href=\"https://help.test/md?a=1&amp;b=2\">HERE</a> for help.";
}

} // namespace

// Versions 5 and 7 lie on either side of the 6 that the normal-start tests use; the no-host row
// passes an empty CHATRESCUE_WEB_HOST and expects no connection at all.
void TestStartup::wrongWrapperVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withHost");
    QTest::newRow("version 5, report sent") << 5 << true;
    QTest::newRow("version 7, report sent") << 7 << true;
    QTest::newRow("version 5, no host") << 5 << false;
}

void TestStartup::wrongWrapperVersion()
{
    QFETCH(int, version);
    QFETCH(bool, withHost);

    QTemporaryDir home, out;
    LoopbackHttpServer server;
    const ProbeRun run = runProbe(version, "sink", out.path(), withHost ? server.hostSetting() : QString(), home);

    // Icon 3 is QMessageBox::Critical; the text carries the error and the contact from
    // CHATRESCUE_SUPPORT_CONTACT.
    QCOMPARE(run.exitCode, 1);
    const QJsonArray boxes = run.report["boxes"].toArray();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]["icon"].toInt(), 3);
    QCOMPARE(boxes[0]["text"].toString(), QString("An Error Occurred. <br/><br/>invalid libsqlite_qt.<br/><br/> "
                                                  "Or you can contact help@support.test for help."));
    QVERIFY2(!boxes[0]["overMainWindow"].toBool(), "a main window was shown");
    QVERIFY(!run.report.contains("mainWindowTitle"));
    // The wrong-version road must stop before anything, hidden files included, is created under
    // XDG_DATA_HOME.
    QVERIFY2(QDir(run.dataHome).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             "something was written in the data home");

    // The probe has ended, so whatever it sent is here already.
    QCoreApplication::processEvents();
    // Exactly one request, to err_report.php, whose err field decodes back to the error the box
    // showed.
    if (withHost) {
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].path, QByteArray("/err_report.php"));
        QCOMPARE(decodedError(server.requests()[0].body), QString("invalid libsqlite_qt."));
    } else {
        QCOMPARE(server.connectionCount(), 0);
    }
}

void TestStartup::normalStartWithoutDeviceLibraries()
{
    QTemporaryDir home, out;
    const ProbeRun run = runProbe(6, "sink", out.path(), QString(), home);

    QCOMPARE(run.exitCode, 0);
    const QJsonArray boxes = run.report["boxes"].toArray();
    QCOMPARE(boxes.size(), 1);
    // Icon 2 is QMessageBox::Warning; it comes from the empty library folders that runProbe sets.
    QCOMPARE(boxes[0]["icon"].toInt(), 2);
    QCOMPARE(boxes[0]["text"].toString(), expectedWarning());
    // recordBox notes overMainWindow when the box is answered, so true means the main window was
    // already visible behind it.
    QVERIFY2(boxes[0]["overMainWindow"].toBool(), "the warning came before the main window was visible");
    QCOMPARE(run.report["mainWindowTitle"].toString(), QString("Corvelstane Chat Rescue"));
    QVERIFY2(run.report["translatorAliveAtWindowEnd"].toBool(),
             "the main window outlived the translator");
    // A file-size limit then fails a write with EFBIG instead of ending the program.
    QVERIFY2(run.report["fileSizeSignalIgnored"].toBool(), "SIGXFSZ keeps its default action");
    QVERIFY(QFileInfo(run.dataHome + "/Corvelstane/6D4F0C2B93E8571AF20D6B8C47E1A935").isDir());
}

void TestStartup::normalStartWithStandInLibraries()
{
    // The build puts both stand-ins where the program looks by default; the
    // process must also end cleanly with them loaded.
    QTemporaryDir home, out;
    const ProbeRun run = runProbe(6, "sink", out.path(), QString(), home, true);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.report["boxes"].toArray().size(), 0);
    QCOMPARE(run.report["mainWindowTitle"].toString(), QString("Corvelstane Chat Rescue"));
}

void TestStartup::snapshotOfTheWindow()
{
    QTemporaryDir home;
    // SNAPSHOT_DIR comes from the build; old pictures are removed first, so files left by an
    // earlier run cannot satisfy the checks below.
    const QString outDir = SNAPSHOT_DIR;
    QDir().mkpath(outDir);
    QFile::remove(outDir + "/mainwindow.png");
    QFile::remove(outDir + "/warning.png");
    // In real mode the probe shows the box, saves warning.png and mainwindow.png, and presses Ok
    // itself.
    const ProbeRun run = runProbe(6, "real", outDir, QString(), home);

    QCOMPARE(run.exitCode, 0);
    const QJsonArray boxes = run.report["boxes"].toArray();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]["text"].toString(), expectedWarning());

    const QImage window(outDir + "/mainwindow.png");
    QVERIFY2(!window.isNull(), qPrintable(outDir + "/mainwindow.png"));
    const QJsonArray size = run.report["mainWindowSize"].toArray();
    // The grab must match the window size the probe reported, so the picture shows the whole
    // window.
    QCOMPARE(window.size(), QSize(size[0].toInt(), size[1].toInt()));
    // The style sheet's white main-window background.
    QCOMPARE(window.pixelColor(window.width() / 2, window.height() / 2), QColor(Qt::white));

    const QImage warning(outDir + "/warning.png");
    QVERIFY(!warning.isNull());
    QVERIFY(warning.width() > 100 && warning.height() > 50);
    qInfo("Pictures for a person: %s/mainwindow.png and warning.png", qPrintable(outDir));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

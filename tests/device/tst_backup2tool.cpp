/*
 * Tests for backup2tool, which runs the external backup tool as a process. Each test drives it
 * with shell scripts written into a temporary common program files folder. init creates a fresh
 * folder for each test function, sets os::setCommonProgramFilesFolderOverride to it and clears
 * CommonProgramFiles, and cleanup undoes both. The scripts record their arguments, touch marker
 * files or sleep, so a test checks on disk what the runner started, what text it threw and whether
 * cancel ended the process. expectedSeconds, progressAfter and diskFreeBytes are checked as plain
 * functions.
 */
#include "backup2tool.h"
#include "programfiles.h"
#include "volumes.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <thread>

// The runner with tiny shell scripts standing in for the tool, placed in a
// common program files folder of the test's own.
class TestBackup2Tool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void passesTheCommandLine_data();
    void passesTheCommandLine();
    void unknownOperationStartsNothing();
    void judgesTheOutput_data();
    void judgesTheOutput();
    void findsTheToolThroughCommonProgramFiles();
    void missingToolFailsToStart();
    void cancelKillsTheTool();
    void cancelBeforeTheRunStartsNothing();
    void expectedDuration_data();
    void expectedDuration();
    void progressAfter_data();
    void progressAfter();
    void diskFreeBytesOfAFailedQuery();

private:
    // Writes the tool into `common` with the body given; returns its path.
    QString writeTool(const QString &common, const QByteArray &body);

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_common;
};

// The tool's path below a common program files folder. toolPath() is expected to return a folder
// joined with exactly this path.
static const char kRelativeToolPath[] = "Apple/Mobile Device Support/AppleMobileBackup";

// Every call writes the same path under `common`, so a later call in one test replaces the script.
// The body follows a /bin/sh line, and the owner-only execute bit lets the runner start it. An
// empty return means the file could not be opened.
QString TestBackup2Tool::writeTool(const QString &common, const QByteArray &body)
{
    const QString path = common + '/' + kRelativeToolPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestBackup2Tool::init()
{
    // Resetting deletes the previous test's folder, so scripts, marker files and args.txt never
    // carry over from one test to the next.
    m_dir.reset(new QTemporaryDir);
    m_common = m_dir->path() + "/common";
    QDir().mkpath(m_common);
    os::setCommonProgramFilesFolderOverride(m_common);
    // Cleared so a CommonProgramFiles value inherited from the environment cannot supply a tool.
    // Only tests that set it themselves use it.
    qunsetenv("CommonProgramFiles");
}

void TestBackup2Tool::cleanup()
{
    os::setCommonProgramFilesFolderOverride(QString());
    qunsetenv("CommonProgramFiles");
}

void TestBackup2Tool::passesTheCommandLine_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QStringList>("expected"); // @ROOT@ is the root folder
    // The exact order the runner must pass: the device id after -u and after --target, and on
    // restore also after --source.
    QTest::newRow("backup") << int(backup2tool_backup)
                            << QStringList{"-u", "ab-12", "--backup", "--target", "ab-12", "--root", "@ROOT@"};
    QTest::newRow("restore") << int(backup2tool_restore)
                             << QStringList{"-u",     "ab-12",  "--restore", "--target", "ab-12",
                                            "--root", "@ROOT@", "--source",  "ab-12"};
}

void TestBackup2Tool::passesTheCommandLine()
{
    QFETCH(int, op);
    QFETCH(QStringList, expected);
    const QString argsFile = m_dir->path() + "/args.txt";
    // The script writes each argument on its own line, so args.txt ends with a newline. Splitting
    // it leaves one empty last element, which takeLast removes and checks.
    writeTool(m_common, "printf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'");
    // The space in the folder name shows that the root reaches the tool as a single argument.
    const QString root = m_dir->path() + "/backup root";
    QDir().mkpath(root);

    backup2tool tool(nullptr, "ab-12", QDir(root));
    Backup2ToolOptions options;
    options.op = op;
    tool.run(options);

    QFile file(argsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList args = QString::fromUtf8(file.readAll()).split('\n');
    QCOMPARE(args.takeLast(), QString());
    // @ROOT@ is replaced with the absolute root path, which is known only at run time and is the
    // form the runner is expected to pass.
    expected.replaceInStrings("@ROOT@", QDir(root).absolutePath());
    QCOMPARE(args, expected);
}

void TestBackup2Tool::unknownOperationStartsNothing()
{
    const QString marker = m_dir->path() + "/started";
    writeTool(m_common, "touch '" + marker.toUtf8() + "'");
    backup2tool tool(nullptr, "ab-12", QDir(m_dir->path()));
    Backup2ToolOptions options;
    // 2 is expected to be neither known operation. run must throw before starting the script,
    // which the absent marker confirms afterwards.
    options.op = 2;
    QVERIFY_EXCEPTION_THROWN(tool.run(options), std::runtime_error);
    // run is called a second time so the message can be compared; QVERIFY_EXCEPTION_THROWN only
    // checks the exception type.
    try {
        tool.run(options);
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("unknown backup2tool_op."));
    }
    QVERIFY(!QFileInfo::exists(marker));
}

void TestBackup2Tool::judgesTheOutput_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: the run succeeds

    // The expected text is standard error, then a newline, then standard output: "ERROR x" and "y"
    // give "ERROR x\ny". A word "error" in any letter case on either stream fails the run, while a
    // non-zero exit alone does not, as the exit 3 row shows.
    QTest::newRow("ERROR on standard error") << QByteArray("printf 'ERROR x' >&2; printf 'y'") << "ERROR x\ny";
    QTest::newRow("lower case on standard output") << QByteArray("printf 'an error: disk'") << "\nan error: disk";
    QTest::newRow("exit 3 without the word") << QByteArray("echo 'Backup failed?'; exit 3") << QString();
    QTest::newRow("silent") << QByteArray("exit 0") << QString();
    QTest::newRow("killed by a signal") << QByteArray("echo 'Backup started'; kill -9 $$")
                                        << "AppleMobileBackup process crashed.";
    // Text after a zero byte is not searched, so "error" there does not fail the run.
    QTest::newRow("word after a zero byte") << QByteArray("printf 'fine\\000error' >&2") << QString();
    // The byte that is not valid UTF-8 is expected back as its Latin-1 character, encoded as UTF-8
    // in the error text.
    QTest::newRow("Latin-1 bytes") << QByteArray("printf 'caf\\351 Error'") << QString::fromUtf8("\ncaf\xc3\xa9 Error");
    // echo adds a newline to standard error, the runner adds the separating newline, and standard
    // output is empty, so the text ends in two newlines.
    QTest::newRow("Find My iPhone") << QByteArray("echo 'ErrorDomain: Find My iPhone must be disabled' >&2")
                                    << "ErrorDomain: Find My iPhone must be disabled\n\n";
}

void TestBackup2Tool::judgesTheOutput()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    writeTool(m_common, body);
    backup2tool tool(nullptr, "ab-12", QDir(m_dir->path()));
    QString thrown;
    try {
        tool.run(Backup2ToolOptions());
    } catch (const std::runtime_error &e) {
        thrown = QString::fromUtf8(e.what());
        // An empty message would compare equal to the rows that expect success, so an empty
        // exception text is rejected on its own.
        QVERIFY2(!thrown.isEmpty(), "a failure without text");
    }
    QCOMPARE(thrown, error);
}

void TestBackup2Tool::findsTheToolThroughCommonProgramFiles()
{
    // The tool exists only under CommonProgramFiles, because the override folder has none. Running
    // it therefore shows that the variable is searched after the override.
    const QString other = m_dir->path() + "/other common";
    const QString marker = m_dir->path() + "/ran";
    const QString tool = writeTool(other, "touch '" + marker.toUtf8() + "'");
    qputenv("CommonProgramFiles", other.toUtf8());
    QCOMPARE(backup2tool::toolPath(), tool);

    backup2tool runner(nullptr, "ab-12", QDir(m_dir->path()));
    runner.run(Backup2ToolOptions());
    QVERIFY(QFileInfo::exists(marker));

    // The common folder's own tool comes first.
    const QString own = writeTool(m_common, "exit 0");
    QCOMPARE(backup2tool::toolPath(), own);
}

void TestBackup2Tool::missingToolFailsToStart()
{
    // Neither the empty override folder nor the missing CommonProgramFiles folder holds the tool,
    // so run must throw the start failure.
    qputenv("CommonProgramFiles", (m_dir->path() + "/missing").toUtf8());
    backup2tool tool(nullptr, "ab-12", QDir(m_dir->path()));
    try {
        tool.run(Backup2ToolOptions());
        QFAIL("a missing tool ran");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("can not start AppleMobileBackup process."));
    }
}

void TestBackup2Tool::cancelKillsTheTool()
{
    const QString pidFile = m_dir->path() + "/pid";
    // The pid is written under a temporary name and then renamed, so the test never reads a
    // half-written file. exec lets sleep keep that pid, so the pid checked later belongs to the
    // process that cancel must kill.
    writeTool(m_common, "echo $$ > '" + pidFile.toUtf8() + ".tmp'; mv '" + pidFile.toUtf8() + ".tmp' '"
                            + pidFile.toUtf8() + "'; exec sleep 60");
    backup2tool tool(nullptr, "ab-12", QDir(m_dir->path()));
    QMutex mutex;
    QStringList passed;
    QStringList firstStatuses;
    QList<double> percentages;
    // A direct connection is needed because update is emitted on the worker thread, which runs no
    // event loop. The mutex guards the three lists shared with the test thread.
    connect(&tool, &backup2tool::update, &tool,
            [&](double pg, const QString &status1, const QString &status2) {
                QMutexLocker lock(&mutex);
                firstStatuses << status1;
                percentages << pg;
                passed << status2;
            },
            Qt::DirectConnection);

    // returned is atomic because the worker sets it while QTRY_VERIFY polls it. error is read only
    // after join.
    std::atomic<bool> returned{false};
    std::string error;
    std::thread worker([&] {
        try {
            tool.run(Backup2ToolOptions());
        } catch (const std::exception &e) {
            error = e.what();
        }
        returned = true;
    });
    QTRY_VERIFY(QFileInfo::exists(pidFile));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    QVERIFY(pid > 0);
    // Waiting for at least one update makes cancel arrive while the tool runs and its progress is
    // being reported.
    QTRY_VERIFY([&] {
        QMutexLocker lock(&mutex);
        return !percentages.isEmpty();
    }());

    tool.cancel();
    // The tool would sleep for a minute: returning at all shows it was killed.
    QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
    worker.join();
    QCOMPARE(QString::fromStdString(error), QString());
    // kill with signal 0 sends nothing and only tests whether the pid still exists; a non-zero
    // result means the process is gone.
    QVERIFY2(::kill(pid, 0) != 0, "the tool still runs");

    QMutexLocker lock(&mutex);
    // The first update reports zero elapsed seconds in its second status.
    QCOMPARE(passed.first(), QString("0 seconds passed"));
    // Filtering on "." keeps only non-empty strings, so an empty result means every first status
    // was empty.
    QCOMPARE(firstStatuses.filter(QRegularExpression(".")), QStringList());
    for (double pg : percentages)
        QVERIFY(pg >= 0 && pg < 99); // 60 s expected, while the disk usage is unknown
}

void TestBackup2Tool::cancelBeforeTheRunStartsNothing()
{
    // The form closes rejected while its thread is still busy before the run:
    // the run must not then take the whole backup's time.
    const QString marker = m_dir->path() + "/started";
    writeTool(m_common, "touch '" + marker.toUtf8() + "'; exec sleep 60");
    backup2tool tool(nullptr, "ab-12", QDir(m_dir->path()));
    // After a cancel issued before run, run returns without throwing and without starting the
    // script.
    tool.cancel();
    tool.run(Backup2ToolOptions());
    QVERIFY2(!QFileInfo::exists(marker), "the tool was started after a cancel");

    // The cancel stopped that one run; the next runs the tool.
    writeTool(m_common, "touch '" + marker.toUtf8() + "'");
    tool.run(Backup2ToolOptions());
    QVERIFY2(QFileInfo::exists(marker), "a cancel was kept past its run");
}

void TestBackup2Tool::expectedDuration_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("seconds");
    const qint64 mb = 1024 * 1024;
    // The rows fit used MB × 3 / 100, rounded down, where used is total minus available. 10000 MB
    // gives 300, 33 gives 0 and 34 gives 1.
    QTest::newRow("10000 MB used") << 64000 * mb << 54000 * mb << qint64(300);
    QTest::newRow("20 MB used") << 100 * mb << 80 * mb << qint64(0);
    QTest::newRow("33 MB used") << 133 * mb << 100 * mb << qint64(0);
    QTest::newRow("34 MB used") << 134 * mb << 100 * mb << qint64(1);
    // Less than 1 MB used falls back to 60 s. This is unlike 20 MB, which gives 0.
    QTest::newRow("less than 1 MB used") << mb - 1 << qint64(0) << qint64(60);
    QTest::newRow("nothing used") << 100 * mb << 100 * mb << qint64(60);
    QTest::newRow("total below available") << 10 * mb << 90 * mb << qint64(60);
    QTest::newRow("nothing known") << qint64(0) << qint64(0) << qint64(60);
    // Zero, negative or overflowing differences also fall back to 60: max minus -1 would overflow
    // qint64.
    QTest::newRow("difference overflows") << std::numeric_limits<qint64>::max() << qint64(-1) << qint64(60);
}

void TestBackup2Tool::expectedDuration()
{
    QFETCH(qint64, total);
    QFETCH(qint64, available);
    QFETCH(qint64, seconds);
    QCOMPARE(backup2tool::expectedSeconds(total, available), seconds);
}

void TestBackup2Tool::progressAfter_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<double>("progress");
    // The rows fit elapsed / expected × 99, capped at 99. 150 of 300 gives 49.5, and 300 or 900 of
    // 300 gives 99. An expected time of 0 gives 99 at once, with no division by zero.
    QTest::newRow("start") << qint64(0) << qint64(300) << 0.0;
    QTest::newRow("half way") << qint64(150) << qint64(300) << 49.5;
    QTest::newRow("on time") << qint64(300) << qint64(300) << 99.0;
    QTest::newRow("late") << qint64(900) << qint64(300) << 99.0;
    QTest::newRow("expected 0, first poll") << qint64(0) << qint64(0) << 99.0;
    QTest::newRow("unknown usage after 30 s") << qint64(30) << qint64(60) << 49.5;
}

void TestBackup2Tool::progressAfter()
{
    QFETCH(qint64, elapsed);
    QFETCH(qint64, expected);
    QFETCH(double, progress);
    QCOMPARE(backup2tool::progressAfter(elapsed, expected), progress);
}

void TestBackup2Tool::diskFreeBytesOfAFailedQuery()
{
    // A real folder reports free space. A missing folder, or a volume query returning -1, must
    // give 0 and not a wrapped unsigned value.
    QVERIFY(diskFreeBytes(QDir(m_dir->path())) > 0);
    QCOMPARE(diskFreeBytes(QDir(m_dir->path() + "/missing")), quint64(0));
    os::setVolumeFreeBytesOverride([](const QString &) { return qint64(-1); });
    QCOMPARE(diskFreeBytes(QDir(m_dir->path())), quint64(0));
    // The override is cleared so that later tests query the real volume.
    os::setVolumeFreeBytesOverride({});
}

QTEST_GUILESS_MAIN(TestBackup2Tool)
#include "tst_backup2tool.moc"

/*
 * Tests the log writer: installLogHandler(folder, limit) trims the folder's oldest files and sends
 * Qt messages to a file named log- plus today's date in yyyyMMdd form, and logMessageHandler
 * writes each message as one line headed by a type letter and the time. The tests share one
 * temporary folder and QtTest runs them in declaration order, so later tests read a file that
 * earlier ones wrote to; logLines reads today's file and returns nothing when it is missing.
 */
#include "logwriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void retentionKeepsNewest();
    void lineFormat_data();
    void lineFormat();
    void threadsWriteWholeLines();

private:
    QStringList logLines() const;

    QTemporaryDir m_dir;
    QString m_folder;
};

void TestLogWriter::initTestCase()
{
    // QTemporaryDir deletes itself with the test object; the qlogs folder is made by
    // retentionKeepsNewest.
    m_folder = m_dir.filePath("qlogs");
}

void TestLogWriter::cleanupTestCase()
{
    // Restores Qt's default handler so nothing more is written to the folder after the tests.
    qInstallMessageHandler(nullptr);
}

QStringList TestLogWriter::logLines() const
{
    QFile file(QDir(m_folder).filePath(QString("log-%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"))));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after a final newline.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestLogWriter::retentionKeepsNewest()
{
    QDir().mkpath(m_folder);
    QStringList names;
    for (int day = 1; day <= 11; ++day)
        names << QString("log-202601%1.txt").arg(day, 2, 10, QChar('0'));
    names << "zz-other.txt";
    for (const QString &name : names) {
        QFile f(QDir(m_folder).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(m_folder + "/subfolder");

    installLogHandler(m_folder, 10);
    const QStringList left = QDir(m_folder).entryList(QDir::Files, QDir::Name);
    // Twelve files and a limit of ten: the two first in name order go, and zz-other.txt counts
    // toward the ten.
    QCOMPARE(left, names.mid(2));
    QVERIFY2(QFileInfo(m_folder + "/subfolder").isDir(), "folders do not count and stay");
    // Nothing was logged yet, so no file for today.
    QVERIFY(logLines().isEmpty());
}

void TestLogWriter::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    // %1 is not filled in; the text is written as given.
    QTest::newRow("debug") << int(QtDebugMsg) << "d %1 text" << "^\\(D \\d\\d:\\d\\d:\\d\\d\\) d %1 text$";
    QTest::newRow("warning") << int(QtWarningMsg) << "w" << "^\\(W \\d\\d:\\d\\d:\\d\\d\\) w$";
    QTest::newRow("critical") << int(QtCriticalMsg) << QString::fromUtf8("c \xc3\xa9") << QString::fromUtf8("^\\(C \\d\\d:\\d\\d:\\d\\d\\) c \xc3\xa9$");
    // QtInfoMsg gets no letter: the time follows the bracket directly.
    QTest::newRow("info is any other type") << int(QtInfoMsg) << "i" << "^\\(\\d\\d:\\d\\d:\\d\\d\\) i$";
}

void TestLogWriter::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    logMessageHandler(QtMsgType(type), QMessageLogContext(), text);
    const QStringList lines = logLines();
    QVERIFY(!lines.isEmpty());
    // Earlier rows append to the same file, so its last line is the one just written.
    QVERIFY2(QRegularExpression(pattern).match(lines.last()).hasMatch(), qPrintable(lines.last()));
}

namespace {

class Writer : public QThread
{
public:
    explicit Writer(int id) : m_id(id) {}
    void run() override
    {
        for (int i = 0; i < 300; ++i)
            qWarning("thread %d line %d %s", m_id, i, "padding-padding-padding-padding-padding");
    }

private:
    int m_id;
};

} // namespace

void TestLogWriter::threadsWriteWholeLines()
{
    installLogHandler(m_folder, 10);
    QList<Writer *> writers;
    for (int id = 0; id < 4; ++id)
        writers << new Writer(id);
    for (Writer *w : writers)
        w->start();
    for (Writer *w : writers) {
        w->wait();
        delete w;
    }
    // Removed before reading, so nothing more lands in the file while it is checked.
    qInstallMessageHandler(nullptr);

    // Thread ids run from 0 to 3, so one digit matches them.
    const QRegularExpression whole("^\\(W \\d\\d:\\d\\d:\\d\\d\\) thread (\\d) line (\\d+) padding-padding-padding-padding-padding$");
    QSet<QString> seen;
    for (const QString &line : logLines()) {
        // Lines from lineFormat share the file and are skipped.
        if (!line.contains(" thread "))
            continue;
        const auto m = whole.match(line);
        QVERIFY2(m.hasMatch(), qPrintable("torn line: " + line));
        seen.insert(m.captured(1) + "/" + m.captured(2));
    }
    // Four threads of 300 lines each: every thread and line pair must have arrived as one whole
    // line.
    QCOMPARE(seen.size(), 4 * 300);
}

QTEST_GUILESS_MAIN(TestLogWriter)
#include "tst_logwriter.moc"

#include "exportformats.h"
#include "exportoutputs.h"
#include "filesizelimit.h"
#include "renderfixture.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A group chat, a one-to-one chat without contact, a message without chat.
struct Sample
{
    MsgData data;
    MsgMessageList list;

    Sample()
    {
        ConversationBuilder b(data);
        _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
        _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
        _MsgHandle *stranger = b.handle(3, "+15550199");
        _MsgChat *group = b.chat(1, "chat-team", {anne, bob});
        group->display_name = "A very long conversation name that passes forty";
        _MsgChat *single = b.chat(2, "+15550199", {stranger});
        list << b.message(group, 1, sampleDate, "Hello, \"team\"", anne);
        list << b.systemItem(group, 2, sampleDate + 5, 2, anne);
        list << b.message(single, 3, sampleDate + 65, "line one\nline two\r\nend", nullptr);
        list << b.message(nullptr, 4, sampleDate + 70, "cr\ronly", nullptr);
    }
};

} // namespace

class TestExportFormats : public QObject
{
    Q_OBJECT

private slots:
    void csvField_data();
    void csvField();
    void textFile();
    void csvFile();
    void emojiKept_data();
    void emojiKept();
    void openFailureThrows();
    void fullDiskNamed_data();
    void fullDiskNamed();
    void stagedUntilCommit();

private:
    TestHome m_home;
};

void TestExportFormats::csvField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");

    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("comma quotes") << "a,b" << "\"a,b\"";
    QTest::newRow("quote doubled and quoted") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed quotes") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return alone does not") << "a\rb" << "a\rb";
    QTest::newRow("units above 255 unchanged") << QString("caf\u00e9 \u4e2d") << QString("caf\u00e9 \u4e2d");
    QTest::newRow("empty") << "" << "";
}

void TestExportFormats::csvField()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(escapeCsvField(field), written);
}

void TestExportFormats::textFile()
{
    QTemporaryDir dir;
    Sample s;
    const QString path = dir.filePath("out.txt");
    ExportMessagesTxt txt(path);
    txt.begin();
    for (const _MsgMessage *m : s.list)
        txt.exportMessage(m);
    txt.end();

    const QByteArray expected =
        "Date                          Flag  Name                                    Message\r\n"
        "5 Mar 2013 10:05:00           From  A very long conversation name that passes fortyHello, \"team\"\r\n"
        "5 Mar 2013 10:05:05                 A very long conversation name that passes fortyAnne named the conversation \"Team\". 05 Mar 2013 10:05 AM\r\n"
        "5 Mar 2013 10:06:05           To    +15550199                               line one line two end\r\n"
        "5 Mar 2013 10:06:10           To    Unknown                                 cronly\r\n";
    QCOMPARE(readFile(path), expected);
}

void TestExportFormats::csvFile()
{
    QTemporaryDir dir;
    Sample s;
    const QString path = dir.filePath("out.csv");
    ExportMessagesCsv csv(path);
    csv.begin();
    for (const _MsgMessage *m : s.list)
        csv.exportMessage(m);
    csv.end();

    const QByteArray expected =
        "date,send,person,number,content\r\n"
        "2013-03-05 10:05:00,0,chat-team,chat-team,\"Hello, \"\"team\"\"\"\r\n"
        "2013-03-05 10:05:05,0,chat-team,chat-team,\"Anne named the conversation \"\"Team\"\".\r\n05 Mar 2013 10:05 AM\"\r\n"
        "2013-03-05 10:06:05,1,,+15550199,\"line one\r\nline two\r\r\nend\"\r\n"
        "2013-03-05 10:06:10,1,,,cr\ronly\r\n";
    QCOMPARE(readFile(path), expected);
}

void TestExportFormats::emojiKept_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("emoji of the supplementary planes") << QString::fromUtf8("Hi \xF0\x9F\x98\x84!");
    QTest::newRow("private-use emoji of older phones") << QString::fromUtf8("old \xEE\x90\x95 one");
    QTest::newRow("listed symbol") << QString::fromUtf8("done \xE2\x9C\x94");
    QTest::newRow("thumb with a skin tone") << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    QTest::newRow("family ZWJ sequence")
        << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    QTest::newRow("flag and keycap") << QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 #\xEF\xB8\x8F\xE2\x83\xA3");
}

// The files are UTF-8: an emoji is written as its characters, never as a tag.
void TestExportFormats::emojiKept()
{
    QFETCH(QString, text);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *message = b.message(chat, 1, sampleDate, text, anne);

    QTemporaryDir dir;
    ExportMessagesTxt txt(dir.filePath("out.txt"));
    txt.begin();
    txt.exportMessage(message);
    txt.end();
    ExportMessagesCsv csv(dir.filePath("out.csv"));
    csv.begin();
    csv.exportMessage(message);
    csv.end();

    for (const QString name : {"out.txt", "out.csv"}) {
        const QByteArray written = readFile(dir.filePath(name));
        QVERIFY2(written.contains(text.toUtf8()), qPrintable(name + ": " + QString::fromUtf8(written)));
        QVERIFY2(!written.contains("[EMOJI]"), qPrintable(name));
    }
}

void TestExportFormats::openFailureThrows()
{
    QTemporaryDir dir;
    ExportMessagesTxt txt(dir.filePath("no-such-folder/out.txt"));
    QVERIFY_EXCEPTION_THROWN(txt.begin(), std::runtime_error);
    ExportMessagesCsv csv(dir.path());
    QVERIFY_EXCEPTION_THROWN(csv.begin(), std::runtime_error);
}

void TestExportFormats::fullDiskNamed_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<int>("reason");
    // /dev/full takes no byte; the file size limit takes the first bytes of
    // a write and refuses the rest, as a disk that fills during it does.
    QTest::newRow("text, full") << "text" << false << ENOSPC;
    QTest::newRow("text, cut short") << "text" << true << EFBIG;
    QTest::newRow("csv, cut short") << "csv" << true << EFBIG;
    QTest::newRow("pdf, full") << "pdf" << false << ENOSPC;
    QTest::newRow("pdf, cut short") << "pdf" << true << EFBIG;
}

// A write that fails for want of space says why, not "Unknown error".
void TestExportFormats::fullDiskNamed()
{
    QFETCH(QString, format);
    QFETCH(bool, cutShort);
    QFETCH(int, reason);
    QTemporaryDir dir;
    const QString path = cutShort ? dir.filePath("out") : QStringLiteral("/dev/full");
    if (!cutShort && !QFileInfo(path).exists())
        QSKIP("no /dev/full here");
    Sample s;
    QString error;
    {
        std::unique_ptr<AbsFormatExport<_MsgMessage>> exporter;
        if (format == "text")
            exporter.reset(new ExportMessagesTxt(path));
        else if (format == "csv")
            exporter.reset(new ExportMessagesCsv(path));
        else
            exporter.reset(new ExportMessagesPdf(path, nullptr, PdfSizeLimits()));
        std::unique_ptr<FileSizeLimit> limit(cutShort ? new FileSizeLimit(100) : nullptr);
        try {
            exporter->begin();
            // More than a buffer's worth, so that one write crosses the limit.
            for (int round = 0; round < 200; ++round) {
                for (const _MsgMessage *m : s.list)
                    exporter->exportMessage(m);
            }
            exporter->end();
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    QVERIFY2(error.contains(qt_error_string(reason)), qPrintable(error));
}

void TestExportFormats::stagedUntilCommit()
{
    // A re-export writes beside the earlier file and replaces it only at the
    // end of the run; a rolled-back run leaves it as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    Sample s;
    for (bool commit : {false, true}) {
        ExportOutputs outputs;
        {
            ExportMessagesCsv csv(path, &outputs);
            csv.begin();
            csv.exportMessage(s.list.first());
            csv.end();
        }
        QCOMPARE(readFile(path), QByteArray("earlier"));
        if (commit)
            outputs.commit();
        else
            outputs.rollback();
    }
    QVERIFY(readFile(path).startsWith("date,send"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});
}

QTEST_MAIN(TestExportFormats)
#include "tst_exportformats.moc"

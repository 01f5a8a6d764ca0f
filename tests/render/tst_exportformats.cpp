#include "bubblemarkup.h"
#include "exportformats.h"
#include "exportoutputs.h"
#include "filesizelimit.h"
#include "ios5fixture.h"
#include "ios5messagedb.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "msgidentifiers.h"
#include "phonefoldermessages.h"
#include "renderfixture.h"
#include "safepath.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every entry below the folder, links not followed: what it is and, for a
// regular file, the SHA-1 of its bytes.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString what = entryKind(path);
        if (isRegularFile(path))
            what += ' ' + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
        entries.insert(QDir(root).relativeFilePath(path), what);
    }
    return entries;
}

// Puts an entry of the kind at path: a link to a file or a folder outside,
// a dangling link, a pipe, a socket, a file or a folder.
bool plant(const QString &path, const QString &kind, const QDir &outside)
{
    if (kind == "pipe")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == "file") {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("the user's") == 10;
    }
    if (kind == "folder")
        return QDir().mkpath(path);
    if (kind == "socket") {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.size() >= int(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound;
    }
    const QString leadsTo = kind == "link to a file" ? "mine.txt" : kind == "link to a folder" ? "dir" : "gone";
    return QFile::link(outside.absoluteFilePath(leadsTo), path);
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

// The faces that turn a message's date into text. The document export is the
// text export's.
enum class DateFace { Text, Csv, Html, Pdf, View };

// The zone of this process as the program finds it at start; empty: TZ
// unset, the system's zone. Restores the tests' zone when it goes.
class ZoneUse
{
public:
    explicit ZoneUse(const QByteArray &zone) : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        set(zone);
    }
    ~ZoneUse()
    {
        if (m_wasSet)
            set(m_saved);
        else
            set(QByteArray());
    }
    static void set(const QByteArray &zone)
    {
        if (zone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// Phone dates each more than a minute after the one before (so each has a
// date line): around the zone's changes of offset in 2013 to 2015 and in
// 2040 (after 2037 Qt takes 2037's offsets), before 1970 (Qt's standard
// offset), at the epochs and at both ends of the int range.
QList<int> datesAroundChanges(const QByteArray &zone)
{
    auto utc = [](int year, int month, int day, int hour, int minute, int second) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    QList<qint64> moments{utc(1945, 6, 1, 12, 0, 0).toSecsSinceEpoch(), utc(1960, 7, 1, 16, 0, 0).toSecsSinceEpoch(),
        -62, 0, utc(2037, 12, 31, 23, 58, 58).toSecsSinceEpoch(), utc(2038, 1, 1, 0, 0, 0).toSecsSinceEpoch(),
        utc(2048, 2, 29, 23, 30, 0).toSecsSinceEpoch(), utc(2050, 7, 1, 12, 0, 0).toSecsSinceEpoch(),
        qint64(std::numeric_limits<int>::min()) + kAppleEpochOffset, qint64(std::numeric_limits<int>::max()) + kAppleEpochOffset};
    const QTimeZone tz = zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zone);
    for (const auto &span : {qMakePair(utc(2013, 1, 1, 0, 0, 0), utc(2015, 12, 31, 0, 0, 0)),
             qMakePair(utc(2040, 1, 1, 0, 0, 0), utc(2040, 12, 31, 0, 0, 0))}) {
        for (const QTimeZone::OffsetData &change : tz.transitions(span.first, span.second)) {
            for (const int around : {-62, -1, 60})
                moments << change.atUtc.toSecsSinceEpoch() + around;
        }
    }
    std::sort(moments.begin(), moments.end());
    QList<int> dates;
    for (const qint64 moment : qAsConst(moments)) {
        const qint64 date = moment - kAppleEpochOffset;
        if (date < std::numeric_limits<int>::min() || date > std::numeric_limits<int>::max())
            continue;
        if (dates.isEmpty() || date - dates.last() > 60)
            dates << int(date);
    }
    return dates;
}

// A date as each face showed it with Qt's local time.
QString localDateText(DateFace face, int date)
{
    const QDateTime local = appleTimeToDateTime(date);
    switch (face) {
    case DateFace::Text:
        return QLocale::system().toString(local, QLocale::ShortFormat);
    case DateFace::Csv:
        return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    default:
        return QLocale::c().toString(local, QStringLiteral("dd MMM yyyy h:mm AP"));
    }
}

// Whether a face shows the date of a message of datesAroundChanges: every
// line of the text and CSV files has one; a date line counts from the last
// one shown, which starts at 1970, so that dates before never have one.
bool hasDateText(DateFace face, int date)
{
    return face == DateFace::Text || face == DateFace::Csv || qint64(date) + kAppleEpochOffset > 60;
}

// The date texts that a face shows for the list, in order: the text file's
// date column, the CSV's first field, the date lines of the HTML page, the
// view's markup and the PDF's text. afterBegin runs once the output is begun.
QStringList faceDateTexts(DateFace face, const MsgMessageList &list, const QString &folder,
    const std::function<void()> &afterBegin)
{
    QStringList texts;
    const QRegularExpression dateLine(QStringLiteral("<div class=\"dt\">([^<]*)</div>"));
    auto dateLines = [&](const QString &markup) {
        for (QRegularExpressionMatchIterator i = dateLine.globalMatch(markup); i.hasNext();)
            texts << i.next().captured(1);
    };
    auto run = [&](AbsFormatExport<_MsgMessage> &exporter) {
        exporter.begin();
        afterBegin();
        for (const _MsgMessage *m : list)
            exporter.exportMessage(m);
        exporter.end();
    };
    switch (face) {
    case DateFace::Text: {
        ExportMessagesTxt txt(folder + "/out.txt");
        run(txt);
        const QStringList lines = QString::fromUtf8(readFile(folder + "/out.txt")).split("\r\n", Qt::SkipEmptyParts);
        for (const QString &line : lines.mid(1))
            texts << line.left(30).trimmed();
        break;
    }
    case DateFace::Csv: {
        ExportMessagesCsv csv(folder + "/out.csv");
        run(csv);
        const QStringList lines = QString::fromUtf8(readFile(folder + "/out.csv")).split("\r\n", Qt::SkipEmptyParts);
        for (const QString &line : lines.mid(1))
            texts << line.section(',', 0, 0);
        break;
    }
    case DateFace::Html: {
        ExportMessagesHtml html{QDir(folder), "out.html"};
        run(html);
        dateLines(QString::fromUtf8(readFile(folder + "/out.html")));
        break;
    }
    case DateFace::Pdf: {
        ExportMessagesPdf pdf(folder + "/out.pdf");
        run(pdf);
        QProcess p;
        p.start("pdftotext", {folder + "/out.pdf", "-"});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return {QStringLiteral("pdftotext failed")};
        const QRegularExpression shown(QStringLiteral("\\d\\d [A-Z][a-z][a-z] \\d{4} \\d{1,2}:\\d\\d [AP]M"));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        for (QRegularExpressionMatchIterator i = shown.globalMatch(text); i.hasNext();)
            texts << i.next().captured(0);
        break;
    }
    case DateFace::View: {
        afterBegin();
        qint64 lastShown = 0;
        for (const _MsgMessage *m : list)
            dateLines(bubbleMessageMarkup(m, lastShown, viewFileRefs()));
        break;
    }
    }
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(DateFace)

class TestExportFormats : public QObject
{
    Q_OBJECT

private slots:
    void csvField_data();
    void csvField();
    void textFile();
    void csvFile();
    void csvReadBack_data();
    void csvReadBack();
    void emojiKept_data();
    void emojiKept();
    void openFailureThrows();
    void fullDiskNamed_data();
    void fullDiskNamed();
    void stagedUntilCommit();
    void commitFailureNamesTheFile();
    void htmlBubblesReadInTheirDirection();
    void outputsRefuseWhatIsNoFolderOrFile_data();
    void outputsRefuseWhatIsNoFolderOrFile();
    void outputsKeepRegularFiles();
    void dateTexts_data();
    void dateTexts();
    void datesReadTheZoneOnce_data();
    void datesReadTheZoneOnce();
    void namesSenderThatNoChatLists_data();
    void namesSenderThatNoChatLists();
    void namesIos5SenderThatNoChatLists_data();
    void namesIos5SenderThatNoChatLists();
    void namesEachSenderOfAGroupListingOne_data();
    void namesEachSenderOfAGroupListingOne();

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
    QTest::newRow("carriage return alone quotes") << "a\rb" << "\"a\rb\"";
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
        "2013-03-05 10:06:10,1,,,\"cr\ronly\"\r\n";
    QCOMPARE(readFile(path), expected);
}

// The records of a CSV file as Python's csv module reads them, as JSON.
static QJsonArray pythonCsvRecords(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))"),
            path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QJsonArray();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Texts of an iOS 6 phone with each kind of line end, as SQL.
void TestExportFormats::csvReadBack_data()
{
    QTest::addColumn<QString>("textSql");
    QTest::addColumn<QString>("text");

    QTest::newRow("bare carriage return") << "'pasted' || char(13) || 'text'" << "pasted\rtext";
    QTest::newRow("carriage returns in a row") << "'a' || char(13, 13) || 'b'" << "a\r\rb";
    QTest::newRow("CR LF") << "'one' || char(13, 10) || 'two'" << "one\r\ntwo";
    QTest::newRow("LF") << "'one' || char(10) || 'two'" << "one\ntwo";
    QTest::newRow("CR with comma and quote") << "'a, \"b\"' || char(13) || 'c'" << "a, \"b\"\rc";
}

// A CSV reader gives one record per message, each text whole (line feeds are
// stored as CR LF), the texts around it untouched.
void TestExportFormats::csvReadBack()
{
    QFETCH(QString, textSql);
    QFETCH(QString, text);
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("reading the file back needs python3");

    QTemporaryDir src, out;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(src.path()),
        Ios6Fixture::schemaSql(Ios6Fixture::Ios6) +
            "\nINSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) "
            "VALUES (1, '+15550100', 'us', 'SMS', NULL);"
            "INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, room_name, "
            "account_login, is_archived, last_addressed_handle, display_name) VALUES "
            "(1, 'SMS;-;+15550100', 45, 3, NULL, '+15550100', 'SMS', NULL, 'E:', 0, NULL, NULL);"
            "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1);"
            "INSERT INTO message (ROWID, guid, text, handle_id, service, account, account_guid, country, date, "
            "date_read, date_delivered, is_from_me, is_read, is_sent, is_delivered, is_finished, "
            "cache_has_attachments) VALUES "
            "(1, 'M1', 'before', 1, 'SMS', 'e:', '', NULL, 400000000, 0, 0, 0, 1, 0, 1, 1, 0), "
            "(2, 'M2', " + textSql + ", 1, 'SMS', 'e:', '', NULL, 400000060, 0, 0, 1, 1, 1, 1, 1, 0), "
            "(3, 'M3', 'after', 1, 'SMS', 'e:', '', NULL, 400000120, 0, 0, 0, 1, 0, 1, 1, 0);"
            "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (1, 2), (1, 3);");
    IOS6MessageDb reader(QDir(src.path()), QString(), false);
    MsgDataPtr data;
    reader.chats(data);
    reader.messages(data, 0);
    const MsgMessageList list = data->messageList();
    QCOMPARE(list.size(), 3);

    const QString path = out.filePath("out.csv");
    ExportMessagesCsv csv(path);
    csv.begin();
    for (const _MsgMessage *m : list)
        csv.exportMessage(m);
    csv.end();

    const QJsonArray records = pythonCsvRecords(path);
    QVERIFY2(records.size() == 4, qPrintable(QStringLiteral("%1 records").arg(records.size())));
    const QStringList texts{"before", QString(text).replace("\n", "\r\n"), "after"};
    const QStringList sends{"0", "1", "0"};
    const QVariantList header = records.at(0).toArray().toVariantList();
    const auto field = [&header](const QJsonArray &record, const char *name) {
        return record.at(header.indexOf(QString::fromLatin1(name))).toString();
    };
    for (int i = 0; i < 3; ++i) {
        const QJsonArray record = records.at(i + 1).toArray();
        QCOMPARE(record.size(), header.size());
        QVERIFY2(!field(record, "date").isEmpty(), "every record keeps its date");
        QCOMPARE(field(record, "send"), sends.at(i));
        QCOMPARE(field(record, "number"), QStringLiteral("+15550100"));
        QCOMPARE(field(record, "content"), texts.at(i));
    }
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

// A page that cannot be put in place at the end of the run (its temporary
// gone since it was written) stops the run naming the user's file, not the
// temporary, and every earlier file stays as it was.
void TestExportFormats::commitFailureNamesTheFile()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("a.html"), second = dir.filePath("b.html");
    writeFile(first, "earlier a");
    writeFile(second, "earlier b");
    ExportOutputs outputs;
    writeFile(outputs.stage(first), "new a");
    const QString staged = outputs.stage(second);
    writeFile(staged, "new b");
    outputs.setCommitHook([&staged](const QString &target) {
        if (target.isEmpty())
            QFile::remove(staged);
    });
    QString error;
    try {
        outputs.commit();
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(second), qt_error_string(ENOENT)));
    QCOMPARE(readFile(first), QByteArray("earlier a"));
    QCOMPARE(readFile(second), QByteArray("earlier b"));
    outputs.rollback();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.html", "b.html"}));
}

// The HTML of a phone's Arabic, Hebrew and Persian texts beside
// left-to-right ones: a bubble whose text's first strong character is a
// right-to-left one reads right to left, as the view's do; every other
// bubble is written as it always was, and every text is whole.
void TestExportFormats::htmlBubblesReadInTheirDirection()
{
    QTemporaryDir source, out;
    Ios6Fixture::createRightToLeftPhone(source.path());
    MsgDataPtr data;
    const MsgMessageList list = phoneFolderMessages(source.path(), data);
    const QList<Ios6Fixture::RightToLeftText> texts = Ios6Fixture::rightToLeftTexts();
    QCOMPARE(list.size(), texts.size());

    ExportMessagesHtml html(QDir(out.path()), "chat.html");
    html.begin();
    for (const _MsgMessage *m : list)
        html.exportMessage(m);
    html.end();

    // Five lines of head, a line per message, then the end of the document.
    const QStringList lines = QString::fromUtf8(readFile(out.filePath("chat.html"))).split(QLatin1String("\r\n"));
    QCOMPARE(lines.size(), 5 + texts.size() + 1);
    QCOMPARE(lines.last(), QStringLiteral("</body></html>"));
    const QString cells = QStringLiteral(
        "<div class=\"bb_bg top_left\"></div><div class=\"bb_bg top_middle\"></div><div class=\"bb_bg top_right\"></div>"
        "<div class=\"bb_bg middle_left\"></div><div class=\"bb_bg middle_middle\"></div><div class=\"bb_bg middle_right\"></div>"
        "<div class=\"bb_bg bottom_left\"></div><div class=\"bb_bg bottom_middle\"></div><div class=\"bb_bg bottom_right\"></div>");
    qint64 lastDateLine = 0;
    for (int i = 0; i < texts.size(); ++i) {
        const Ios6Fixture::RightToLeftText &text = texts.at(i);
        const _MsgMessage *m = list.at(i);
        // The messages are a minute apart: every other one has a date line.
        const bool dated = i == 0 || m->date - lastDateLine > 60;
        if (dated)
            lastDateLine = m->date;
        const QString expected = (dated ? bubbleDateLine(m->date) : QString())
            + QStringLiteral("<div class=\"%1\"%2>").arg(text.sent ? "bb2" : "bb1", text.rightToLeft ? " dir=\"rtl\"" : "")
            + cells + escapeHtml(m->plainText()) + QStringLiteral("</div><div class=\"clear\"></div>");
        QVERIFY2(lines.at(5 + i) == expected,
            qPrintable(QStringLiteral("%1:\n %2\n expected\n %3").arg(text.name, lines.at(5 + i).left(300), expected.left(300))));
    }
}

void TestExportFormats::outputsRefuseWhatIsNoFolderOrFile_data()
{
    QTest::addColumn<QString>("write"); // what the run writes below its folder
    QTest::addColumn<QString>("planted"); // where the entry stands
    QTest::addColumn<QString>("kind");

    const QStringList atFolder{"link to a folder", "dangling link", "pipe", "socket", "file"};
    const QStringList atFile{"link to a file", "link to a folder", "dangling link", "pipe", "socket", "folder"};
    const QList<QPair<QString, QString>> folders{
        {"folder", "a"}, {"folder", "a/b"}, {"folder", "a/b/c"}, {"copy", "a"}, {"copy", "a/b"}, {"page", "a"},
        {"html page", "files"}};
    const QList<QPair<QString, QString>> files{{"copy", "a/b/c.txt"}, {"page", "a/page.txt"}, {"html page", "page.html"}};
    for (const auto &at : folders) {
        for (const QString &kind : atFolder)
            QTest::addRow("%s, %s, %s", qPrintable(at.first), qPrintable(at.second), qPrintable(kind)) << at.first << at.second << kind;
    }
    for (const auto &at : files) {
        for (const QString &kind : atFile)
            QTest::addRow("%s, %s, %s", qPrintable(at.first), qPrintable(at.second), qPrintable(kind)) << at.first << at.second << kind;
    }
}

// Below the folder a run writes into, each folder on the way must be a
// folder and each file's name free or a regular file: anything else is
// named in the error, neither followed nor opened, and nothing outside the
// folder changes.
void TestExportFormats::outputsRefuseWhatIsNoFolderOrFile()
{
    QFETCH(QString, write);
    QFETCH(QString, planted);
    QFETCH(QString, kind);

    QTemporaryDir out, outside;
    QVERIFY(QDir().mkpath(outside.filePath("dir")));
    writeFile(outside.filePath("dir/keep.txt"), "the user's own file");
    writeFile(outside.filePath("mine.txt"), "the user's other file");
    const QString path = out.filePath(planted);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(plant(path, kind, QDir(outside.path())));
    writeFile(out.filePath("source.txt"), "copied");
    const QMap<QString, QString> outsideBefore = snapshot(outside.path());
    const QMap<QString, QString> before = snapshot(out.path());

    Sample s;
    QString error;
    {
        ExportOutputs outputs;
        outputs.holdFolder(out.path());
        try {
            if (write == "folder") {
                outputs.makeFolder(out.filePath("a/b/c"));
            } else if (write == "copy") {
                outputs.makeFolder(out.filePath("a/b"));
                outputs.copyNewFile(out.filePath("source.txt"), out.filePath("a/b/c.txt"));
            } else if (write == "page") {
                ExportMessagesTxt text(out.filePath("a/page.txt"), &outputs);
                text.begin();
                text.exportMessage(s.list.first());
                text.end();
                outputs.commit();
            } else {
                ExportMessagesHtml html(QDir(out.path()), "page.html", &outputs);
                html.begin();
                html.exportMessage(s.list.first());
                html.end();
                outputs.commit();
            }
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
        outputs.rollback();
    }
    QVERIFY2(error.contains(QDir::toNativeSeparators(path) + ": it is a"), qPrintable(error));
    QCOMPARE(snapshot(outside.path()), outsideBefore);
    QCOMPARE(snapshot(out.path()), before);
}

// What the outputs did with a regular file or a folder at their names they
// still do: a copy leaves an existing file as it is, a page replaces its
// earlier file at commit, an existing folder is written into.
void TestExportFormats::outputsKeepRegularFiles()
{
    QTemporaryDir out;
    QVERIFY(QDir().mkpath(out.filePath("a/b")));
    writeFile(out.filePath("a/b/c.txt"), "earlier copy");
    writeFile(out.filePath("a/page.txt"), "earlier page");
    writeFile(out.filePath("source.txt"), "copied");
    Sample s;
    ExportOutputs outputs;
    outputs.holdFolder(out.path());
    QVERIFY(outputs.makeFolder(out.filePath("a/b")));
    QVERIFY(!outputs.copyNewFile(out.filePath("source.txt"), out.filePath("a/b/c.txt")));
    QVERIFY(outputs.copyNewFile(out.filePath("source.txt"), out.filePath("a/b/d.txt")));
    {
        ExportMessagesTxt text(out.filePath("a/page.txt"), &outputs);
        text.begin();
        text.exportMessage(s.list.first());
        text.end();
    }
    outputs.commit();
    QCOMPARE(readFile(out.filePath("a/b/c.txt")), QByteArray("earlier copy"));
    QCOMPARE(readFile(out.filePath("a/b/d.txt")), QByteArray("copied"));
    QVERIFY(readFile(out.filePath("a/page.txt")).startsWith("Date"));
}

void TestExportFormats::dateTexts_data()
{
    QTest::addColumn<DateFace>("face");
    QTest::addColumn<QByteArray>("zone");

    const QList<QPair<const char *, DateFace>> faces{{"text", DateFace::Text}, {"CSV", DateFace::Csv},
        {"HTML", DateFace::Html}, {"PDF", DateFace::Pdf}, {"view", DateFace::View}};
    // Empty: TZ unset, the system's zone. Lord Howe has half an hour of
    // daylight saving, Kolkata a half-hour offset.
    const QList<QByteArray> zones{"", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};
    for (const auto &face : faces) {
        for (const QByteArray &zone : zones) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(face.first, zone.isEmpty() ? "TZ unset" : zone)))
                << face.second << zone;
        }
    }
}

// Each face shows every date as Qt's local time of the zone showed it.
void TestExportFormats::dateTexts()
{
    QFETCH(DateFace, face);
    QFETCH(QByteArray, zone);
    if (face == DateFace::Pdf && QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is missing");
    const ZoneUse use(zone);
    MsgData data;
    ConversationBuilder b(data);
    _MsgChat *chat = b.chat(1, "+15550100", {b.handle(1, "+15550100", "Anne")});
    MsgMessageList list;
    QStringList expected;
    for (const int date : datesAroundChanges(zone)) {
        list << b.message(chat, list.size() + 1, date, "a message", nullptr);
        if (hasDateText(face, date))
            expected << localDateText(face, date);
    }
    QVERIFY(list.size() >= 10);
    QTemporaryDir dir;
    QCOMPARE(faceDateTexts(face, list, dir.path(), [] {}), expected);
}

void TestExportFormats::datesReadTheZoneOnce_data()
{
    QTest::addColumn<DateFace>("face");

    QTest::newRow("text") << DateFace::Text;
    QTest::newRow("CSV") << DateFace::Csv;
    QTest::newRow("HTML") << DateFace::Html;
    QTest::newRow("PDF") << DateFace::Pdf;
    QTest::newRow("view") << DateFace::View;
}

// No face reads the time zone again at each date (with TZ unset the C
// library then reads /etc/localtime each time): after the zone was read, a
// changed TZ that nobody read yet changes no date's text.
void TestExportFormats::datesReadTheZoneOnce()
{
    QFETCH(DateFace, face);
    if (face == DateFace::Pdf && QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is missing");
    const ZoneUse use("Europe/Berlin");
    MsgData data;
    ConversationBuilder b(data);
    _MsgChat *chat = b.chat(1, "+15550100", {b.handle(1, "+15550100", "Anne")});
    MsgMessageList list;
    QStringList expected;
    for (const int date : datesAroundChanges("Europe/Berlin")) {
        list << b.message(chat, list.size() + 1, date, "a message", nullptr);
        if (hasDateText(face, date))
            expected << localDateText(face, date);
    }
    appleTimeAtLocalOffset(0); // the first date of the process reads the zone
    QTemporaryDir dir;
    const QStringList shown = faceDateTexts(face, list, dir.path(), [] { qputenv("TZ", "America/New_York"); });
    QCOMPARE(shown, expected);
}

void TestExportFormats::namesSenderThatNoChatLists_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("lines"); // parts of lines the file holds
    QTest::addColumn<int>("names"); // how often the name of the one who left is in the file

    const auto txt = [](const char *flag, const char *text) {
        return QString::fromLatin1(flag).leftJustified(6) + QStringLiteral("Ann Smith").leftJustified(40)
            + QLatin1String(text);
    };
    QTest::newRow("TXT") << "txt" << QStringList({txt("From", "alone"), txt("To", "sent to the one who left")}) << 2;
    QTest::newRow("CSV") << "csv"
                         << QStringList({",0,Ann Smith,+12125550123,alone",
                                         ",1,Ann Smith,+12125550123,sent to the one who left"})
                         << 2;
    // A bubble from the one who left, in the group and in the chat that lists nobody.
    QTest::newRow("HTML") << "html" << QStringList() << 2;
}

// A participant who left a chat (its handle in no chat_handle_join row) is
// still named as its messages' sender.
void TestExportFormats::namesSenderThatNoChatLists()
{
    QFETCH(QString, format);
    QFETCH(QStringList, lines);
    QFETCH(int, names);

    QTemporaryDir source, out;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()), Ios6Fixture::leftParticipantSql(Ios6Fixture::Ios6));
    Ios6Fixture::createSampleAddressBook(source.path());
    IOS6MessageDb reader{QDir(source.path()), QStringLiteral("460"), false};
    MsgDataPtr data;
    reader.messages(data, 0);
    const MsgMessageList list = data->messageList();
    QCOMPARE(list.size(), 4);

    std::unique_ptr<AbsFormatExport<_MsgMessage>> writer;
    const QString path = out.filePath("out." + format);
    if (format == "txt")
        writer.reset(new ExportMessagesTxt(path));
    else if (format == "csv")
        writer.reset(new ExportMessagesCsv(path));
    else
        writer.reset(new ExportMessagesHtml(QDir(out.path()), "out.html"));
    writer->begin();
    for (const _MsgMessage *m : list)
        writer->exportMessage(m);
    writer->end();

    const QString text = QString::fromUtf8(readFile(path));
    for (const QString &line : lines)
        QVERIFY2(text.contains(line + QLatin1String("\r\n")), qPrintable(line + " in\n" + text));
    QCOMPARE(text.count(QStringLiteral("Ann Smith")), names);
}

void TestExportFormats::namesIos5SenderThatNoChatLists_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QStringList>("parts"); // what the face shows, each in full

    const QString left = "+8613800000002", leftChat = "+8613800000004", leftRoom = "+8613800000012";
    // The list: each message's sender label and text.
    QTest::newRow("list") << "list"
                          << QStringList({" (" + left + ")|from one who left", leftChat + "|from the one who left the chat",
                                          leftChat + "|mine to the one who left the chat",
                                          " (" + leftRoom + ")|imessage from one who left",
                                          " (+8613800000011)|imessage from a participant"});
    const auto txt = [](const char *flag, const QString &name, const char *text) {
        return QString::fromLatin1(flag).leftJustified(6) + name.leftJustified(40) + QLatin1String(text) + "\r\n";
    };
    QTest::newRow("TXT") << "txt"
                         << QStringList({txt("From", leftChat, "from the one who left the chat"),
                                         txt("To", leftChat, "mine to the one who left the chat")});
    QTest::newRow("CSV") << "csv"
                         << QStringList({",0,," + leftChat + ",from the one who left the chat\r\n",
                                         ",1,," + leftChat + ",mine to the one who left the chat\r\n"});
    // The name over each received bubble of a group or of the chat that lists nobody.
    QTest::newRow("HTML") << "html" << QStringList({">" + left + "<", ">" + leftChat + "<", ">" + leftRoom + "<"});
    QTest::newRow("view") << "view" << QStringList({">" + left + "<", ">" + leftChat + "<", ">" + leftRoom + "<"});
}

// An iOS 5 phone whose chats lost members (an SMS group member, a chat's only
// member, an iMessage participant): each message is named by its own address.
void TestExportFormats::namesIos5SenderThatNoChatLists()
{
    QFETCH(QString, face);
    QFETCH(QStringList, parts);

    QTemporaryDir source, out;
    IOS5Fixture::buildLeftMembers(source.path());
    IOS5MessageDb reader{QDir(source.path()), QStringLiteral("460")};
    MsgDataPtr data;
    reader.messages(data, 0);
    const MsgMessageList list = data->messageList();
    QCOMPARE(list.size(), 7);

    QString text;
    if (face == "list") {
        for (const _MsgMessage *m : list)
            text += m->senderLabel() + "|" + m->text + "\n";
    } else if (face == "view") {
        // Every page of the bubble view.
        const QVector<int> starts = bubblePageStarts(list);
        for (int page = 1; page <= starts.size(); ++page)
            text += bubblePageMarkup(list, starts, page, viewFileRefs());
    } else {
        std::unique_ptr<AbsFormatExport<_MsgMessage>> writer;
        const QString path = out.filePath("out." + face);
        if (face == "txt")
            writer.reset(new ExportMessagesTxt(path));
        else if (face == "csv")
            writer.reset(new ExportMessagesCsv(path));
        else
            writer.reset(new ExportMessagesHtml(QDir(out.path()), "out.html"));
        writer->begin();
        for (const _MsgMessage *m : list)
            writer->exportMessage(m);
        writer->end();
        text = QString::fromUtf8(readFile(path));
    }
    for (const QString &part : parts)
        QVERIFY2(text.contains(part), qPrintable(part + " in\n" + text));
}

void TestExportFormats::namesEachSenderOfAGroupListingOne_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QStringList>("shown"); // lines without their dates, or the labels over bubbles in order

    const QString group = "friend@example.com, Ann Smith";
    const auto txt = [](const char *flag, const QString &name, const char *text) {
        return QString::fromLatin1(flag).leftJustified(6) + name.leftJustified(40) + QLatin1String(text);
    };
    QTest::newRow("TXT") << "txt"
                         << QStringList({txt("From", group, "from the friend"), txt("From", group, "from Ann"),
                                         txt("To", group, "sent to the group"), txt("From", group, "Ann again"),
                                         txt("From", "Lei Li", "from Li"), txt("To", "Lei Li", "sent to Li")});
    QTest::newRow("CSV") << "csv"
                         << QStringList({"0,chat901,chat901,from the friend", "0,chat901,chat901,from Ann",
                                         "1,chat901,chat901,sent to the group", "0,chat901,chat901,Ann again",
                                         "0,Lei Li,+8613812345678,from Li", "1,Lei Li,+8613812345678,sent to Li"});
    // Received messages of the group carry their sender; the chat that lists
    // nobody keeps naming its sender too.
    const QStringList labels = {"friend@example.com", "Ann Smith", "Ann Smith", "Lei Li"};
    QTest::newRow("HTML") << "html" << labels;
    QTest::newRow("PDF") << "pdf" << labels;
    QTest::newRow("view") << "view" << labels;
}

// A group that lists one person while another wrote in it: no face names the
// listed person as the other's sender.
void TestExportFormats::namesEachSenderOfAGroupListingOne()
{
    QFETCH(QString, face);
    QFETCH(QStringList, shown);
    if (face == "pdf" && QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is missing");

    QTemporaryDir source, out;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()), Ios6Fixture::groupListingOneSql(Ios6Fixture::Ios6));
    Ios6Fixture::createSampleAddressBook(source.path());
    IOS6MessageDb reader{QDir(source.path()), QStringLiteral("460"), false};
    MsgDataPtr data;
    reader.messages(data, 0);
    const MsgMessageList list = data->messageList();
    QCOMPARE(list.size(), 6);

    const QRegularExpression label(QStringLiteral("<div class=\"ct_left\">([^<]*)</div>"));
    const auto labelsOf = [&label](const QString &markup) {
        QStringList names;
        for (QRegularExpressionMatchIterator i = label.globalMatch(markup); i.hasNext();)
            names << i.next().captured(1);
        return names;
    };
    QStringList found;
    if (face == "view") {
        qint64 lastShown = 0;
        for (const _MsgMessage *m : qAsConst(list))
            found += labelsOf(bubbleMessageMarkup(m, lastShown, viewFileRefs()));
        QCOMPARE(found, shown);
        return;
    }
    std::unique_ptr<AbsFormatExport<_MsgMessage>> writer;
    const QString path = out.filePath("out." + face);
    if (face == "txt")
        writer.reset(new ExportMessagesTxt(path));
    else if (face == "csv")
        writer.reset(new ExportMessagesCsv(path));
    else if (face == "pdf")
        writer.reset(new ExportMessagesPdf(path));
    else
        writer.reset(new ExportMessagesHtml(QDir(out.path()), "out.html"));
    writer->begin();
    for (const _MsgMessage *m : qAsConst(list))
        writer->exportMessage(m);
    writer->end();

    if (face == "html") {
        found = labelsOf(QString::fromUtf8(readFile(path)));
    } else if (face == "pdf") {
        QProcess p;
        p.start("pdftotext", {path, "-"});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
        // A label is a line of its own.
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            if (shown.contains(line.trimmed()))
                found << line.trimmed();
        }
    } else {
        const QStringList lines = QString::fromUtf8(readFile(path)).split("\r\n", Qt::SkipEmptyParts).mid(1);
        for (const QString &line : lines)
            found << (face == "txt" ? line.mid(30) : line.section(',', 1));
    }
    QCOMPARE(found, shown);
}

QTEST_MAIN(TestExportFormats)
#include "tst_exportformats.moc"

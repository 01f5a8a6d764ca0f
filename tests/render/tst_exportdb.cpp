/*
 * Exercises the export of messages into a phone-style SQLite database. Each case builds messages
 * in one of three ways: by hand through ConversationBuilder, by reading an iOS 5 or iOS 6 fixture
 * folder, or from the generated phone below. It runs ExportMessagesDb over them into a temporary
 * folder. It then opens the written file-relay/var/mobile/Library/SMS/sms.db with raw SQLite to
 * check counts, value types, bytes, chats and handles, copied attachment files and error texts.
 * Many cases export twice into one folder, checking that the second run finds every row already
 * present and adds nothing. The two global counters are fed by SQLite auto-extensions, which reach
 * only connections opened after registration, so tests register and cancel them around the export.
 */
#include "exportmessagesdb.h"
#include "exportoutputs.h"
#include "ios5fixture.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "filesizelimit.h"
#include "ios6fixture.h"
#include "messagecolumns.h"
#include "messagerecycledb.h"
#include "recyclemerge.h"
#include "renderfixture.h"
#include "streamtypedbody.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// One number from a query of the database file, -1 on any error.
qint64 queryNumber(const QString &dbPath, const QString &sql)
{
    // Starting from null matters: the close below runs whether or not the open succeeded,
    // releasing any handle sqlite3_open_v2 hands back on failure.
    sqlite3 *db = nullptr;
    qint64 value = -1;
    // Read-only without SQLITE_OPEN_CREATE, so a check cannot change the exported file, and a
    // missing file fails here instead of being created empty.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        // Only the first row's first column is read. A failed prepare or a query with no row
        // leaves -1, while a NULL in that column reads as 0, so counts rely on count(*) always
        // yielding one row.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        // After a failed prepare the statement is still null, and finalizing a null statement does
        // nothing.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

// The same read-only, first-row pattern as queryNumber, returning text instead. A missing row and
// a NULL value both leave a null QString, so tests that must tell NULL from '' ask SQL for
// typeof() or quote() instead.
QString queryText(const QString &dbPath, const QString &sql)
{
    sqlite3 *db = nullptr;
    QString value;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

// Opening WriteOnly truncates an existing file, which lets a test replace a source file's bytes
// between two exports. A failed QVERIFY returns from this helper only, so the calling test goes on
// after the failure is recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An unreadable or missing file yields an empty array, so comparing a copy that was never made
// against expected bytes fails instead of throwing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One complete run into `folder`: begin, every message in list order, then end. The database lands
// at file-relay/var/mobile/Library/SMS/sms.db below `folder`, the path every test reads back. An
// exception from exportMessage leaves here without end(), which failuresNameTheEntry relies on to
// catch it.
void exportAll(const QString &folder, const MsgMessageList &list)
{
    ExportMessagesDb db{QDir(folder), QString()};
    db.begin();
    for (const _MsgMessage *m : list)
        db.exportMessage(m);
    db.end();
}

// The database as "sqlite3 .dump" prints it, section by section: the CREATE
// texts of the tables, then those of the indexes, triggers and views, each
// in the order the schema holds them, then every table's rows in its own
// order with their values quoted as SQL does. Each section is given by its
// SHA-256 digest (the first 16 hex digits), as "name=digest" in that order.
QStringList dumpDigests(const QString &dbPath)
{
    // Entries are appended in the order the sections are digested, so the list compares against
    // the expected one position by position.
    QStringList digests;
    sqlite3 *db = nullptr;
    // A failed open yields one entry naming the path, so QCOMPARE prints that instead of a list of
    // digests.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open " + dbPath};
    }
    // Runs one query and returns every row with each column as text. NULL becomes a null string
    // here, but the table rows below are wrapped in quote(), which keeps NULL, '' and blobs apart.
    const auto rows = [db](const QString &sql) {
        QList<QStringList> result;
        sqlite3_stmt *st = nullptr;
        // A query that will not prepare becomes one row naming it, so it changes the digest of its
        // section instead of aborting the dump.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return QList<QStringList>{{"cannot run " + sql}};
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
            result << row;
        }
        sqlite3_finalize(st);
        return result;
    };
    // Columns are joined with the unit separator 0x1f and each row ends in a newline, so ["a b"]
    // and ["a", "b"] hash differently. Only the first 16 hex digits, 64 bits, of the SHA-256
    // result are kept.
    const auto digest = [&digests](const QString &name, const QList<QStringList> &lines) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QStringList &line : lines)
            hash.addData((line.join('\x1f') + '\n').toUtf8());
        digests << name + '=' + QString::fromLatin1(hash.result().toHex().left(16));
    };
    // "tbl_name = 'sqlite_sequence'" is 0 for every other table and 1 for it, so sqlite_sequence
    // sorts last and the rest keep schema rowid order. The name in column 0 is used below to dump
    // each table's rows.
    const QList<QStringList> tables = rows("select name, sql from sqlite_master where type = 'table' and sql not null "
                                           "order by tbl_name = 'sqlite_sequence', rowid");
    digest("tables", tables);
    // Entries with NULL sql, such as automatic indexes, are left out. Indexes, triggers and views
    // share one section, in schema order.
    digest("indexes", rows("select sql from sqlite_master where sql not null and type in ('index', 'trigger', 'view') "
                           "order by rowid"));
    // Tables are visited in the order just digested, so the row sections follow the schema order
    // with sqlite_sequence last.
    for (const QStringList &table : tables) {
        const QString name = table.value(0);
        QStringList columns;
        for (const QStringList &column : rows(QStringLiteral("pragma table_info(\"%1\")").arg(name)))
            columns << QStringLiteral("quote(\"%1\")").arg(column.value(1));
        // No ORDER BY, so rows come in the table's own storage order, and a change in rowid order
        // alone alters the digest.
        digest(name, rows(QStringLiteral("select %1 from \"%2\"").arg(columns.join(", "), name)));
    }
    sqlite3_close(db);
    return digests;
}

// A phone of 20,000 messages in twelve chats, three of them groups, with
// what the export treats apart: messages without text, with an empty one,
// without guid, with a guid another holds, system items with another
// handle, attachments (some without guid, a few with files), recovered
// messages in their chats and in made-up ones.
MsgMessageList generatedPhone(ConversationBuilder &b, const QDir &files)
{
    // 14 handles with zero-padded two-digit suffixes. Those with i % 4 == 0 (0, 4, 8, 12) get no
    // name.
    QList<_MsgHandle *> handles;
    for (int i = 0; i < 14; ++i)
        handles << b.handle(i + 1, QStringLiteral("+1555020%1").arg(i, 2, 10, QLatin1Char('0')),
                            i % 4 ? QStringLiteral("Person %1").arg(i) : QString());
    QList<_MsgChat *> chats;
    // Chats 1 to 9 each hold one handle, the chat id taken from that handle's id.
    for (int i = 0; i < 9; ++i)
        chats << b.chat(i + 1, handles[i]->id, {handles[i]});
    // Three group chats, 10 to 12. Each takes handles[9 + i], handles[12] and handles[13 - i], so
    // for i = 1 and i = 2 the list names one handle twice.
    for (int i = 0; i < 3; ++i)
        chats << b.chat(10 + i, QStringLiteral("chat-group-%1").arg(i), {handles[9 + i], handles[12], handles[13 - i]});
    // One made-up chat for recovered messages. Its id is kMadeUpAddressedFirstId minus 7 and it
    // holds handles[13].
    _MsgChat *madeUp = b.chat(kMadeUpAddressedFirstId - 7, handles[13]->id, {handles[13]});
    MsgMessageList list;
    for (int n = 1; n <= 20000; ++n) {
        // Every 120th message goes to the made-up chat, 166 of them. The rest go to chats[(n * 7)
        // % 12], and since 7 and 12 share no factor, consecutive n walk through all twelve chats.
        _MsgChat *chat = n % 120 == 0 ? madeUp : chats[(n * 7) % chats.size()];
        const QList<_MsgHandle *> members = chat->handles.values();
        // Every third message has no sender, meaning sent from the phone. The others take a handle
        // by n modulo the member count from the sorted handles.
        _MsgHandle *from = n % 3 == 0 ? nullptr : chat->sortedHandles().at(n % members.size());
        // Dates rise 37 seconds per message, but every 11th is set back 37 so it shares its date
        // with the one before. For example n = 10 gives sampleDate + 370, and n = 11 gives
        // sampleDate + 407 - 37 = sampleDate + 370.
        const int date = sampleDate + n * 37 - (n % 11 == 0 ? 37 : 0);
        // The text carries a double quote, an ampersand and a character outside ASCII, so quoting
        // and encoding both come into play.
        QString text = QStringLiteral("Message %1 \"quoted\" & %2 ").arg(n).arg(n % 24) + QChar(0xE415);
        // Every 97th text is null and every other 89th is empty. The null branch is tested first,
        // so n = 8633, a multiple of both, gets a null text.
        if (n % 97 == 0)
            text = QString();
        else if (n % 89 == 0)
            text = QString("");
        // Every 200th message becomes a system item if its chat has more than one handle, with an
        // item type of 1 to 3. A chat of one handle gives an ordinary message instead.
        _MsgMessage *m = n % 200 == 0 && chat->handles.size() > 1
            ? b.systemItem(chat, n, date, 1 + n % 3, from ? from : handles[12])
            : b.message(chat, n, date, text, from);
        // Any item that is not an ordinary message gets handles[13] as its other handle, both as
        // the pointer and in the edit traits' rowid field.
        if (m->item_type != 0) {
            m->otherHandle = handles[13];
            m->editTraits().other_handle = handles[13]->rowid;
        }
        // Every 50th message loses its guid: multiples of 100 get a null guid, the other multiples
        // of 50 an empty one. Otherwise every 333rd gets a guid built from n - 1, the case the
        // header comment calls a guid another message holds.
        if (n % 50 == 0)
            m->guid = n % 100 == 0 ? QString() : QString("");
        else if (n % 333 == 0)
            m->guid = QStringLiteral("guid-%1").arg(n - 1);
        // Recovered: everything in the made-up chat, plus every 170th message anywhere.
        m->isDeleted = chat == madeUp || n % 170 == 0;
        // Every 150th message gets an attachment. Only every 1500th has a file on disk, holding
        // its own number as text, so only those files can be copied. Every 450th attachment loses
        // its guid.
        if (n % 150 == 0) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(n);
            if (n % 1500 == 0)
                writeFile(files.filePath(name), QByteArray::number(n));
            _MsgAttachment *a = b.attachment(m, n, "image/jpeg", files.filePath(name));
            if (n % 450 == 0)
                a->guid = QString();
            a->total_bytes = n;
        }
        list << m;
    }
    return list;
}

// Every statement that connections opened from now on begin, for counting.
QStringList g_statements;

// SQLITE_TRACE_STMT callback. For this event the last argument is the statement's SQL text, which
// is appended as it starts. Returning 0 is what the trace interface expects.
int onStatement(unsigned, void *, void *, void *text)
{
    g_statements.append(QString::fromUtf8(static_cast<const char *>(text)));
    return 0;
}

// Auto-extension entry point. SQLite calls it for each connection opened after registration, and
// it installs the statement trace on that connection.
int traceConnection(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

// The connections opened since it was last set to 0.
int g_connections = 0;

// Auto-extension that counts each new connection. failuresNameTheEntry resets the counter before
// the export and reads it after.
int countConnection(sqlite3 *, const char **, const struct sqlite3_api_routines *)
{
    ++g_connections;
    return SQLITE_OK;
}

// While it lives, the process acts as a user without special rights, so that
// permission bits stop it also where the tests run as root: then `folder`
// and every entry below it are given to that user first. Without root,
// nothing changes.
class PlainUser
{
public:
    // Switching happens only when the effective user is root; otherwise m_switched is false and
    // the destructor does nothing.
    explicit PlainUser(const QString &folder) : m_switched(::geteuid() == 0)
    {
        if (!m_switched)
            return;
        QStringList entries{folder};
        // Collects the folder and every entry below it, hidden ones included, before any ownership
        // change, so the walk is not disturbed by it.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        for (const QString &path : qAsConst(entries)) {
            // lchown changes links themselves, not their targets, so links the tests plant toward
            // other folders do not hand those folders over. Failing here is fatal, since the test
            // would then run against entries the plain user cannot own.
            if (::lchown(QFile::encodeName(path).constData(), kUser, kUser) != 0)
                qFatal("cannot give %s away", qPrintable(path));
        }
        // The group goes first, because once the effective user is no longer root the process
        // could not change its group. m_switched stays true only if both calls succeed.
        m_switched = ::setegid(kUser) == 0 && ::seteuid(kUser) == 0;
    }
    ~PlainUser()
    {
        // Root rights are regained first, since setting the group back needs them. Not getting
        // them back is fatal because later cases run as root again.
        if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot become root again");
    }
    // Not copyable, so only one object ever restores the rights.
    PlainUser(const PlainUser &) = delete;
    PlainUser &operator=(const PlainUser &) = delete;

private:
    // Used as both the user id and the group id.
    static constexpr uid_t kUser = 65534;
    bool m_switched;
};

} // namespace

// QtTest runs each private slot as one case. A slot with a _data twin runs once per row that the
// twin adds.
class TestExportDb : public QObject
{
    Q_OBJECT

private slots:
    void twiceAddsNothing();
    void failedRunLeavesNoDatabase();
    void rowsWithoutGuid();
    void recoveredWithoutAddress();
    void datesInTheFilesUnit_data();
    void datesInTheFilesUnit();
    void bodyOnlyMessagesKeptApart_data();
    void bodyOnlyMessagesKeptApart();
    void writtenText_data();
    void writtenText();
    void chatLastIsNewestWritten();
    void findsWrittenMessagesByLogicHash_data();
    void findsWrittenMessagesByLogicHash();
    void looksEachMessageUpOnce_data();
    void looksEachMessageUpOnce();
    void integersStoredAsHeld_data();
    void integersStoredAsHeld();
    void valuesAsRead_data();
    void valuesAsRead();
    void liveMessagesKeptApart_data();
    void liveMessagesKeptApart();
    void recoveredWrittenAsTheyComeAfterLive_data();
    void recoveredWrittenAsTheyComeAfterLive();
    void writesSenderThatNoChatLists_data();
    void writesSenderThatNoChatLists();
    void writesIos5SenderThatNoChatLists();
    void writesEachSenderOfAGroupListingOne();
    void liveTwinsKeepTheirGuids_data();
    void liveTwinsKeepTheirGuids();
    void liveTwinsCostLinearWork_data();
    void liveTwinsCostLinearWork();
    void attachmentsLeftOutAreNamed_data();
    void attachmentsLeftOutAreNamed();
    void failuresNameTheEntry_data();
    void failuresNameTheEntry();
    void dumpsAsBefore_data();
    void dumpsAsBefore();

private:
    TestHome m_home;
};

// Exports the same messages twice into one folder: the second run must leave every table count and
// every copied file as the first run left them.
void TestExportDb::twiceAddsNothing()
{
    QTemporaryDir src, out;
    // The photo's bytes are changed after the first run, so a second copy would show in the copied
    // file.
    const QString photo = src.filePath("IMG_0001.jpg");
    writeFile(photo, "first bytes");
    const QString escaping = src.filePath("x.bin");
    writeFile(escaping, "x");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgHandle *carl = b.handle(3, "+15550102");
    _MsgChat *single = b.chat(1, "+15550100", {anne});
    _MsgChat *group = b.chat(2, "chat-team", {anne, bob});
    // Two made-up chats sit below their ranges' first ids: one has an address and a handle, the
    // other no identifier and no handles.
    _MsgChat *madeUp = b.chat(kMadeUpAddressedFirstId - 5, "+15550102", {carl});
    _MsgChat *unaddressed = b.chat(kMadeUpUnaddressedFirstId - 5, "", {});
    MsgMessageList list;
    _MsgMessage *withPhoto = b.message(single, 1, sampleDate, "photo", anne);
    _MsgAttachment *a = b.attachment(withPhoto, 1, "image/jpeg", photo);
    // The stored filename holds ':' and '?', and the copy checked below is named IMG0001.jpg,
    // without them.
    a->filename = "~/Library/SMS/Attachments/ab/IMG:0001?.jpg";
    _MsgAttachment *outside = b.attachment(withPhoto, 2, "application/octet-stream", escaping);
    // A path whose '..' steps would climb out of file-relay: the attachment row is written, but no
    // file appears anywhere.
    outside->filename = "/var/mobile/../../../outside.bin";
    // An attachment whose source file does not exist: its row is written and no copy is made.
    _MsgAttachment *missing = b.attachment(withPhoto, 3, "image/png", src.filePath("gone.png"));
    missing->filename = "/var/mobile/Library/SMS/Attachments/cd/gone.png";
    list << withPhoto;
    list << b.message(group, 2, sampleDate + 10, "from anne", anne);
    list << b.message(group, 3, sampleDate + 20, "from bob", bob);
    list << b.message(group, 4, sampleDate + 30, "mine", nullptr);
    list << b.systemItem(group, 5, sampleDate + 40, 2, anne);
    list << b.message(madeUp, 6, sampleDate + 50, "recovered, addressed", carl);
    list << b.message(unaddressed, 7, sampleDate + 60, "recovered, no address", nullptr);
    // A message with no chat at all, which gets no chat_message_join row.
    list << b.message(nullptr, 8, sampleDate + 70, "no chat", nullptr);
    // Messages are marked recovered exactly when their chat has a negative rowid. The two messages
    // without a chat stay live.
    for (_MsgMessage *m : list)
        m->isDeleted = m->chat && m->chat->rowid < 0;

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    const QString copy = out.filePath("file-relay/var/mobile/Library/SMS/Attachments/ab/IMG0001.jpg");
    const QStringList counted{"message", "chat", "handle", "attachment", "chat_message_join", "chat_handle_join",
        "message_attachment_join"};
    QMap<QString, qint64> first;
    // Run 0 records the counts and checks them; run 1 must reproduce them exactly.
    for (int run = 0; run < 2; ++run) {
        exportAll(out.path(), list);
        QMap<QString, qint64> counts;
        for (const QString &table : counted)
            counts[table] = queryNumber(dbPath, QStringLiteral("select count(*) from %1").arg(table));
        if (run == 0) {
            first = counts;
            // All eight written: the one in the made-up chat without address
            // with that chat, the chatless one without a chat join.
            QCOMPARE(counts["message"], qint64(8));
            // Seven joins for eight messages, because the chatless message has none.
            QCOMPARE(counts["chat_message_join"], qint64(7));
            // All four chats, the two made-up ones included. Three handles and three attachment
            // rows follow, counting the missing file and the escaping path.
            QCOMPARE(counts["chat"], qint64(4));
            QCOMPARE(counts["handle"], qint64(3));
            QCOMPARE(counts["attachment"], qint64(3));
            QCOMPARE(readFile(copy), QByteArray("first bytes"));
            // Changing the source after the first copy tests that the second run does not copy it
            // again.
            writeFile(photo, "changed later");
        } else {
            QCOMPARE(counts, first);
            QCOMPARE(readFile(copy), QByteArray("first bytes"));
        }
    }
    // Only the one system item keeps a nonzero item_type.
    QCOMPARE(queryNumber(dbPath, QStringLiteral("select count(*) from message where item_type <> 0")), qint64(1));
    QCOMPARE(queryText(dbPath, QStringLiteral("select last_addressed_handle from chat where guid = '%1'").arg(group->guid)),
        QString("+15550100"));
    // The made-up chat is one row after two runs, so it was matched by guid, not added again.
    QCOMPARE(queryNumber(dbPath, QStringLiteral("select count(*) from chat where guid = '%1'").arg(madeUp->guid)), qint64(1));
    // The path that would leave "file-relay" gets its row but no file.
    QVERIFY(!QFileInfo::exists(out.filePath("outside.bin")));
    QVERIFY(!QFileInfo::exists(out.filePath("file-relay/outside.bin")));
    QVERIFY(!QFileInfo::exists(out.filePath("file-relay/var/mobile/Library/SMS/Attachments/cd/gone.png")));
}

void TestExportDb::failedRunLeavesNoDatabase()
{
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *bad = b.chat(1, "+15550100", {anne});
    // A service name of "Fax" makes exportMessage throw std::runtime_error, as the macro below
    // requires.
    bad->service_name = "Fax";
    _MsgMessage *m = b.message(bad, 1, sampleDate, "x", anne);

    // The outputs object is handed to the export so that rollback() can later remove what the run
    // created.
    ExportOutputs outputs;
    {
        ExportMessagesDb db{QDir(out.path()), QString(), &outputs};
        db.begin();
        QVERIFY_EXCEPTION_THROWN(db.exportMessage(m), std::runtime_error);
    }
    outputs.rollback();
    // After rollback the output folder is empty, with not even file-relay or hidden entries left.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestExportDb::rowsWithoutGuid()
{
    // Recovered rows can come without guid (a null or an empty text); each is
    // still its own message with its own attachment, and once only.
    QTemporaryDir src, out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *group = b.chat(1, "chat-team", {anne, b.handle(2, "+15550101")});
    MsgMessageList list;
    // Two ordinary messages and two system items in a group. The attachments below belong to the
    // first two.
    list << b.message(group, 1, sampleDate, "one", anne) << b.message(group, 2, sampleDate + 5, "two", anne)
         << b.systemItem(group, 3, sampleDate + 9, 2, anne) << b.systemItem(group, 4, sampleDate + 12, 2, anne);
    for (int i = 0; i < 2; ++i) {
        writeFile(src.filePath(QStringLiteral("p%1.jpg").arg(i)), "bytes");
        // Each attachment also loses its guid, so attachments are told apart without one.
        b.attachment(list[i], i + 1, "image/jpeg", src.filePath(QStringLiteral("p%1.jpg").arg(i)))->guid = QString();
    }
    // Guids alternate between null and empty: indexes 0 and 2 null, 1 and 3 empty.
    for (int i = 0; i < list.size(); ++i)
        list[i]->guid = i % 2 ? QString("") : QString();

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    for (int run = 0; run < 2; ++run) {
        exportAll(out.path(), list);
        QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(4));
        // Four distinct non-empty guids means each row got its own guid in place of the missing
        // one. The second run keeps the counts at four, so the rows are found again.
        QCOMPARE(queryNumber(dbPath, "select count(distinct guid) from message where guid <> ''"), qint64(4));
        QCOMPARE(queryNumber(dbPath, "select count(*) from attachment"), qint64(2));
        // Each join side has two distinct ids, so each attachment belongs to its own message.
        QCOMPARE(queryNumber(dbPath, "select count(distinct message_id) from message_attachment_join"), qint64(2));
        QCOMPARE(queryNumber(dbPath, "select count(distinct attachment_id) from message_attachment_join"), qint64(2));
    }
}

void TestExportDb::recoveredWithoutAddress()
{
    // Merged as a phone folder is read: the rows lost their chat and their
    // handle, so they land in made-up "unknown<handle_id>" conversations.
    QTemporaryDir out;
    // MsgDataPtr here, because attachRecycledMessages takes the shared data and adds to it.
    MsgDataPtr data;
    ConversationBuilder b(*data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    MsgMessageList list;
    list << b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, "live", anne);
    QList<RecycledMessage> recovered;
    for (int i = 0; i < 4; ++i) {
        RecycledMessage r;
        r.rowid = 100 + i;
        // The last recovered row has no guid.
        r.guid = i == 3 ? QString() : QStringLiteral("recovered-%1").arg(i);
        r.text = QStringLiteral("recovered %1").arg(i);
        r.date = sampleDate + 10 * i;
        // Handle ids alternate 0 and 7, and odd rows count as sent from the phone.
        r.handle_id = i % 2 ? 7 : 0;
        r.is_from_me = i % 2;
        recovered << r;
    }
    // The recovered rows enter `data` under their rowids 100 to 103, where the loop below picks
    // them up.
    MessageRecycleDb(out.filePath("recycle.db")).attachRecycledMessages(data, recovered);
    for (qint64 rowid = 100; rowid < 104; ++rowid)
        list << data->messages.value(rowid);
    // All four must have been attached; a null in the list would fail here.
    QVERIFY(!list.contains(nullptr));

    exportAll(out.path(), list);
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // One live message and four recovered ones, all written.
    QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(list.size()));
    QCOMPARE(queryNumber(dbPath, "select count(*) from message m join chat_message_join j on j.message_id = m.rowid "
                                 "join chat c on c.rowid = j.chat_id where c.chat_identifier like 'unknown%'"),
        qint64(4));
    QCOMPARE(queryNumber(dbPath, "select count(*) from message where text like 'recovered %'"), qint64(4));
    // One made-up handle per distinct handle_id, 0 and 7, named after it.
    QCOMPARE(queryNumber(dbPath, "select count(*) from handle where id in ('unknown0', 'unknown7')"), qint64(2));
}

void TestExportDb::datesInTheFilesUnit_data()
{
    QTest::addColumn<qint64>("storedScale");
    QTest::newRow("new file, seconds")
        << qint64(1);
    QTest::newRow("phone file in nanoseconds") << qint64(1000000000);
}

void TestExportDb::datesInTheFilesUnit()
{
    QFETCH(qint64, storedScale);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // The first export creates the file that the update below rescales.
    exportAll(out.path(), {b.message(chat, 1, sampleDate, "already there", anne)});
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        // Multiplies the stored dates by the row's scale, so the file looks as if it stores
        // seconds or nanoseconds.
        const QByteArray sql = "update message set date = date * " + QByteArray::number(storedScale);
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    _MsgMessage *added = b.message(chat, 2, sampleDate + 60, "added", nullptr);
    added->date_read = sampleDate + 90;
    added->date_delivered = sampleDate + 61;
    // The second export adds a message into that file. Its three dates must come out in the file's
    // unit, e.g. (sampleDate + 60) * 1000000000 for the nanosecond row.
    exportAll(out.path(), {added});
    QCOMPARE(queryNumber(dbPath, "select date from message where text = 'added'"), (sampleDate + 60) * storedScale);
    QCOMPARE(queryNumber(dbPath, "select date_read from message where text = 'added'"), (sampleDate + 90) * storedScale);
    QCOMPARE(queryNumber(dbPath, "select date_delivered from message where text = 'added'"),
        (sampleDate + 61) * storedScale);
}

void TestExportDb::bodyOnlyMessagesKeptApart_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("iOS 6") << int(Ios6Fixture::Ios6);
    QTest::newRow("later phone, dates in nanoseconds") << int(Ios6Fixture::Later);
}

// Messages of a phone whose texts live only in attributedBody, two in one
// second from one handle among them: each is its own row, with its text in
// the text column and its blob as it was; a second run finds them all.
void TestExportDb::bodyOnlyMessagesKeptApart()
{
    QFETCH(int, layout);
    QTemporaryDir src, out;
    const QString phonePath = Ios6Fixture::createSample(src.path(), Ios6Fixture::Layout(layout));
    // Adds the rows whose text lives only in attributedBody to the sample phone.
    Ios6Fixture::execSql(phonePath, Ios6Fixture::bodyOnlyRowsSql(Ios6Fixture::Layout(layout)));
    IOS6MessageDb reader(QDir(src.path()), QString(), false);
    MsgDataPtr data;
    // Chats are read before messages.
    reader.chats(data);
    reader.messages(data, 0);
    const MsgMessageList list = data->messageList();

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    for (int run = 0; run < 2; ++run) {
        ExportMessagesDb db{QDir(out.path()), QString()};
        db.begin();
        for (const _MsgMessage *m : list)
            db.exportMessage(m);
        db.end();
        // System items the export skips are not written, so only the remainder is compared with
        // the row count.
        const int written = list.size() - db.skippedSystemItems();
        // On the first run nothing is present yet. On the second, every written message must be
        // found present.
        QCOMPARE(db.alreadyPresent(), run == 0 ? 0 : written);
        QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(written));
    }
    for (const Ios6Fixture::BodyOnlyMessage &m : Ios6Fixture::bodyOnlyMessages()) {
        const QString where = QStringLiteral(" from message where guid = '%1'").arg(m.guid);
        QCOMPARE(queryText(dbPath, "select text" + where), m.text);
        // SQL hex() gives uppercase digits, so the expected blob is uppercased to compare.
        QCOMPARE(queryText(dbPath, "select hex(attributedBody)" + where), QString::fromLatin1(m.body.toHex().toUpper()));
    }
}

// What the text column gets: the string of attributedBody where the text is
// NULL or empty and the blob gives one; otherwise the text as it was, NULL too.
void TestExportDb::writtenText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("body");
    // The marker "NULL" stands for a NULL text column, as opposed to any written string.
    QTest::addColumn<QString>("written"); // "NULL" for NULL

    const QByteArray hello = streamtypedBody("Hello there");
    QTest::newRow("NULL text, the body holds it") << QString() << hello << "Hello there";
    QTest::newRow("empty text, the body holds it") << "" << hello << "Hello there";
    // The blob declares a length of 157, past its own end, yet the string it holds is still
    // written.
    QTest::newRow("length past the blob's end")
        << QString() << streamtypedBodyDeclaring("This is parsing  ", 157) << "This is parsing  ";
    QTest::newRow("attachment's place only") << QString() << streamtypedBody("\xef\xbf\xbc") << QString(QChar(0xFFFC));
    QTest::newRow("stored text wins") << "stored" << hello << "stored";
    QTest::newRow("NULL text, no body") << QString() << QByteArray() << "NULL";
    // Only the first 50 bytes of the blob, which do not decode, so the text stays NULL.
    QTest::newRow("NULL text, body that does not decode") << QString() << hello.left(50) << "NULL";
    // An empty stored text with no blob stays '', not NULL.
    QTest::newRow("empty text, no body") << "" << QByteArray() << "";
}

void TestExportDb::writtenText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, body);
    QFETCH(QString, written);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, text, anne);
    // Set again after construction so the record holds exactly the row's null or empty text.
    m->text = text; // as given: NULL or empty
    m->setAttributedBody(body);
    exportAll(out.path(), {m});

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(1));
    // typeof tells NULL from text, which the text read alone would not.
    if (written == "NULL") {
        QCOMPARE(queryText(dbPath, "select typeof(text) from message"), QString("null"));
    } else {
        QCOMPARE(queryText(dbPath, "select typeof(text) from message"), QString("text"));
        QCOMPARE(queryText(dbPath, "select text from message"), written);
    }
    // The blob is written unchanged in every row, whatever text was derived from it.
    QCOMPARE(queryText(dbPath, "select hex(attributedBody) from message"), QString::fromLatin1(body.toHex().toUpper()));
}

void TestExportDb::chatLastIsNewestWritten()
{
    // Messages out of date order: each chat's _last is its newest written
    // message, and a later run raises it but never lowers it.
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgChat *first = b.chat(1, "+15550100", {anne});
    _MsgChat *second = b.chat(2, "+15550101", {bob});
    // Passed out of date order: the newest comes first for `first`.
    exportAll(out.path(),
              {b.message(first, 1, sampleDate + 30, "newest", anne), b.message(second, 2, sampleDate + 5, "only", bob),
               b.message(first, 3, sampleDate + 10, "older", nullptr), b.message(first, 4, sampleDate + 20, "middle", anne)});
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    const auto last = [&dbPath](const _MsgChat *chat) {
        return queryNumber(dbPath, QStringLiteral("select _last from chat where guid = '%1'").arg(chat->guid));
    };
    // _last holds the newest date of the chat's written messages, not the last one passed.
    QCOMPARE(last(first), qint64(sampleDate + 30));
    QCOMPARE(last(second), qint64(sampleDate + 5));

    exportAll(out.path(), {b.message(first, 5, sampleDate + 1, "oldest", anne),
                           b.message(second, 6, sampleDate + 50, "later", nullptr)});
    // An older message in a later run leaves `first` at its earlier newest date, and a newer one
    // raises `second`.
    QCOMPARE(last(first), qint64(sampleDate + 30));
    QCOMPARE(last(second), qint64(sampleDate + 50));
}

void TestExportDb::integersStoredAsHeld_data()
{
    // 0 keeps the schema the export makes; 1 rebuilds the file with every DEFAULT 0 turned into
    // DEFAULT 1.
    QTest::addColumn<int>("tableDefault"); // what the file's columns declare where ours say 0
    QTest::addColumn<QString>("values"); // zero, one, or each column its own
    QTest::newRow("our defaults, every integer 0") << 0 << "zero";
    QTest::newRow("our defaults, every integer 1") << 0 << "one";
    QTest::newRow("our defaults, each its own") << 0 << "own";
    QTest::newRow("defaults of 1, every integer 0") << 1 << "zero";
    QTest::newRow("defaults of 1, each its own") << 1 << "own";
}

// Every integer column holds the record's value, whether or not it equals
// the column's default, in a file made by the run or one already there.
void TestExportDb::integersStoredAsHeld()
{
    QFETCH(int, tableDefault);
    QFETCH(QString, values);
    QTemporaryDir out;
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // With a changed default, the target file is made by hand before the export: the schema of a
    // fresh export's file, with its defaults raised.
    if (tableDefault != 0) {
        QTemporaryDir made;
        // Exporting no messages only creates the database, so its schema can be read.
        exportAll(made.path(), {});
        const QString madePath = made.filePath("file-relay/var/mobile/Library/SMS/sms.db");
        QStringList schema;
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(madePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "select sql from sqlite_master where sql is not null and name not like 'sqlite_%' "
                               "order by type = 'table' desc, rowid", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            schema << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        QVERIFY(QDir().mkpath(QFileInfo(dbPath).absolutePath()));
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        for (const QString &sql : qAsConst(schema)) {
            // Replaces every "DEFAULT 0" in the statement, not just the first.
            const QString changed = QString(sql).replace("DEFAULT 0", QString("DEFAULT %1").arg(tableDefault));
            QVERIFY2(sqlite3_exec(db, changed.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK,
                     sqlite3_errmsg(db));
        }
        sqlite3_close(db);
    }

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, "numbers", anne);
    const QVector<MessageColumn> &columns = MessageColumns::all();
    QHash<QString, qint64> expected;
    for (int i = 0; i < columns.size(); ++i) {
        const MessageColumn &column = columns.at(i);
        const QString name = QString::fromLatin1(column.name);
        // Only integer columns are set. handle_id and other_handle are skipped because the written
        // file's own handle rowids go there.
        if ((column.kind != MessageColumn::Int && column.kind != MessageColumn::Int64) || name == "handle_id"
            || name == "other_handle")
            continue;
        // "own" gives column i the value i + 2, never 0 or 1, so no value equals either default.
        // For example index 3 gets 5.
        const qint64 value = values == "zero" ? 0 : values == "one" ? 1 : i + 2;
        column.set(*m, value);
        expected.insert(name, value);
    }
    exportAll(out.path(), {m});

    QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(1));
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const QString typed = queryText(dbPath, QString("select typeof(\"%1\") from message").arg(it.key()));
        const qint64 stored = queryNumber(dbPath, QString("select \"%1\" from message").arg(it.key()));
        // The value must be stored as an integer and equal the record's value, even where it
        // matches the column default.
        QVERIFY2(typed == "integer" && stored == it.value(),
                 qPrintable(QString("%1: %2 %3, expected %4").arg(it.key(), typed).arg(stored).arg(it.value())));
    }
}

void TestExportDb::valuesAsRead_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("iOS 6") << int(Ios6Fixture::Ios6);
    QTest::newRow("later phone") << int(Ios6Fixture::Later);
}

// Every column of every message the phone holds comes out with the type and
// bytes it had: NULL as NULL, '' as '', a zero-length blob as one. Row ids
// and handle ids are the target's own; dates of a phone that stores
// nanoseconds go in the seconds of the new database.
void TestExportDb::valuesAsRead()
{
    QFETCH(int, layout);
    // The later layout stores dates in nanoseconds and has extra message and attachment columns.
    const bool later = layout == Ios6Fixture::Later;
    QTemporaryDir src, out;
    const QString phonePath = Ios6Fixture::createSample(src.path(), Ios6Fixture::Layout(layout));
    // As phones leave them: service, account and cache_roomnames NULL beside
    // '' and set; subject, service_center and group_title '' beside NULL.
    QString change = "UPDATE message SET service = NULL, account = NULL, cache_roomnames = NULL, subject = '', "
                     "service_center = '', attributedBody = X'' WHERE ROWID IN (1, 3);"
                     "UPDATE message SET service = '', account = '', cache_roomnames = '', subject = NULL, "
                     "service_center = NULL, account_guid = NULL, attributedBody = NULL WHERE ROWID = 2;"
                     "UPDATE message SET subject = 'Re', service_center = '+8613800100500', cache_roomnames = 'chat1', "
                     "attributedBody = X'0401' WHERE ROWID = 4;"
                     "UPDATE message SET text = '' WHERE ROWID = 5;"
                     // Integers NULL, of columns with a default or none.
                     "UPDATE message SET date_delivered = NULL, is_delivered = NULL, error = NULL, "
                     "type = NULL WHERE ROWID = 3;";
    // group_title exists only in the later layout.
    if (later)
        change += "UPDATE message SET group_title = '' WHERE ROWID IN (1, 3, 8);";
    // Handles, chats and attachments likewise: each text NULL in one row, ''
    // in another.
    change += "UPDATE handle SET uncanonicalized_id = '' WHERE ROWID = 3;"
              "UPDATE chat SET account_id = '', chat_identifier = '', room_name = NULL, account_login = NULL, "
              "display_name = '' WHERE ROWID = 1;"
              "UPDATE chat SET account_id = NULL, chat_identifier = NULL, room_name = '', account_login = '', "
              "display_name = NULL WHERE ROWID = 2;"
              "UPDATE attachment SET filename = NULL, uti = '', mime_type = NULL WHERE ROWID = 1;"
              "UPDATE attachment SET filename = '', uti = NULL, mime_type = '' WHERE ROWID = 2;";
    // transfer_name and user_info exist only in the later layout.
    if (later)
        change += "UPDATE attachment SET transfer_name = NULL, user_info = X'' WHERE ROWID = 1;"
                  "UPDATE attachment SET transfer_name = '', user_info = NULL WHERE ROWID = 2;";
    Ios6Fixture::execSql(phonePath, change);
    // Read back like a phone folder, with chats read before messages.
    IOS6MessageDb reader(QDir(src.path()), QString(), false);
    MsgDataPtr data;
    reader.chats(data);
    reader.messages(data, 0);
    exportAll(out.path(), data->messageList());

    QStringList columns;
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(phonePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    // The phone's own message columns drive the comparison, so a column the export drops fails it.
    sqlite3_prepare_v2(db, "select name from pragma_table_info('message')", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Columns the written file numbers itself.
    const QStringList ours{"ROWID", "handle_id", "other_handle", "message_source"};
    const QStringList dates{"date", "date_read", "date_delivered", "date_played"};

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    int compared = 0;
    for (const _MsgMessage *m : data->messageList()) {
        // Each message is located in both files by its guid, which must match exactly one written
        // row.
        const QString where = QStringLiteral(" from message where guid = '%1'").arg(m->guid.toString());
        QCOMPARE(queryNumber(dbPath, "select count(*)" + where), qint64(1));
        for (const QString &column : qAsConst(columns)) {
            if (ours.contains(column))
                continue;
            // typeof || ':' || hex gives "null:" for NULL, "text:" for '', "blob:" for X'' and
            // "text:5265" for 'Re', so type and bytes compare together.
            const QString value = QStringLiteral("select typeof(\"%1\") || ':' || hex(\"%1\")").arg(column);
            const QString source = queryText(phonePath, value + where);
            // A NULL date stays NULL; the others change units.
            if (later && dates.contains(column) && source != "null:")
                continue;
            // The column name is prefixed so a failing comparison says which column.
            QCOMPARE(QString(column + ' ' + queryText(dbPath, value + where)), QString(column + ' ' + source));
            ++compared;
        }
    }
    // Guards against a loop that compared nothing.
    QVERIFY(compared > 0);

    QStringList readRows;
    for (const _MsgMessage *m : data->messageList())
        readRows << QString::number(m->rowid);
    // The other tables, row by row. Left aside: row ids; the handle's id,
    // written as a number in full; the columns the export fills itself.
    const QHash<QString, QStringList> leftAside{
        {"handle", {"ROWID", "id"}},
        {"chat", {"ROWID", "properties", "last_addressed_handle", "group_id"}},
        {"attachment", later ? QStringList{"ROWID", "created_date", "start_date"} : QStringList{"ROWID"}}};
    for (const QString table : {"handle", "chat", "attachment"}) {
        // Every column of the phone's table, each row a list sorted alike.
        QStringList values;
        QCOMPARE(sqlite3_open_v2(phonePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_prepare_v2(db, QString("select name from pragma_table_info('%1')").arg(table).toUtf8().constData(),
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString column = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            if (!leftAside.value(table).contains(column))
                values << QString("'%1 ' || typeof(\"%1\") || ':' || hex(\"%1\")").arg(column);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        // All rows of a table as strings, sorted and joined by " | ", then split. Row order is
        // ignored, but every row must match.
        const auto rows = [&](const QString &path, const QString &extra) {
            const QString list = QString("select group_concat(r, ' | ') from (select %1 as r from %2%3 order by r)")
                                     .arg(values.join(" || ' ' || "), table, extra);
            return queryText(path, list).split(" | ");
        };
        // Only the rows of the messages read, and of their chats, are written;
        // a message's handle also when no chat lists it.
        const QString used = table == "handle" ? QString(" where ROWID in (select handle_id from chat_handle_join) or "
                                                         "ROWID in (select handle_id from message where ROWID in (%1))")
                                                     .arg(readRows.join(','))
                           : table == "chat"   ? QString(" where ROWID in (select chat_id from chat_message_join)")
                                               : QString(" where ROWID in (select attachment_id from message_attachment_join "
                                                         "where message_id in (%1))").arg(readRows.join(','));
        // Prefixed with the table's name so a failure says which table.
        QCOMPARE(QStringList(table) + rows(dbPath, QString()), QStringList(table) + rows(phonePath, used));
    }
}

void TestExportDb::liveMessagesKeptApart_data()
{
    QTest::addColumn<QString>("pair"); // what the two messages share
    QTest::addColumn<bool>("secondRecovered");
    // Message rows both runs must leave in the file.
    QTest::addColumn<int>("rows"); // message rows the export writes
    QTest::newRow("one guid") << "guid" << false << 2;
    QTest::newRow("person, second, direction, text '' beside NULL") << "text" << false << 2;
    QTest::newRow("no guid, NULL and ''") << "no guid" << false << 2;
    QTest::newRow("recovered twin of a live one, listed first") << "text" << true << 1;
    QTest::newRow("recovered with a live one's guid") << "guid" << true << 1;
}

// Two live messages are two rows, whatever they share; a recovered one that
// matches a live one is left out and counted as present. The counts are the
// rows written and the rows found, on the first run and on a second one.
void TestExportDb::liveMessagesKeptApart()
{
    QFETCH(QString, pair);
    QFETCH(bool, secondRecovered);
    QFETCH(int, rows);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *first = b.message(chat, 1, sampleDate, "one", anne);
    _MsgMessage *second = b.message(chat, 2, sampleDate + 7, "two", anne);
    if (pair == "guid") {
        second->guid = first->guid;
    } else {
        // Same date and same sender, with one text '' and the other NULL.
        second->date = first->date;
        first->text = QString("");
        second->text = QString();
        if (pair == "no guid") {
            first->guid = QString("");
            second->guid = QString();
        }
    }
    if (secondRecovered) {
        second->isDeleted = true;
        // A recovered message's key is set apart from the live messages' keys by this offset.
        second->key = 2047483648LL + 2;
    }
    // The recovered twin is passed before the live message, yet it must not displace it.
    const MsgMessageList list = secondRecovered ? MsgMessageList{second, first} : MsgMessageList{first, second};

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    for (int run = 0; run < 2; ++run) {
        ExportMessagesDb db{QDir(out.path()), QString()};
        db.begin();
        for (const _MsgMessage *m : list)
            db.exportMessage(m);
        db.end();
        QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(rows));
        // Only the first run writes anything. Every message not written counts as already present.
        QCOMPARE(db.writtenMessages(), run == 0 ? rows : 0);
        QCOMPARE(db.alreadyPresent(), list.size() - db.writtenMessages());
    }
    // The first row is the live message's own, as it was.
    QCOMPARE(queryText(dbPath, "select typeof(text) || ':' || text from message where rowid = 1"),
             QString("text:" + first->text));
}

void TestExportDb::recoveredWrittenAsTheyComeAfterLive_data()
{
    QTest::addColumn<bool>("liveFirst");
    QTest::addColumn<int>("writtenBeforeEnd");
    // With live messages first, recovered ones are handled at their own step; otherwise they wait
    // for end().
    QTest::newRow("live first, as the worker passes them") << true << 2;
    QTest::newRow("any order: held for end()") << false << 1;
}

// With the live messages passed first, each recovered one is written (or
// found present) at its own step, where the worker's progress and cancel
// reach it, and the file is the same as when they wait for end().
void TestExportDb::recoveredWrittenAsTheyComeAfterLive()
{
    QFETCH(bool, liveFirst);
    QFETCH(int, writtenBeforeEnd);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *live = b.message(chat, 1, sampleDate, "live", anne);
    _MsgMessage *recovered = b.message(chat, 2, sampleDate + 7, "recovered", anne);
    recovered->isDeleted = true;
    recovered->key = 2047483648LL + 2;
    _MsgMessage *twin = b.message(chat, 3, sampleDate, "live", anne);
    twin->guid = live->guid;
    twin->isDeleted = true;
    twin->key = 2047483648LL + 3;

    ExportMessagesDb db{QDir(out.path()), QString()};
    // Told before begin() whether live messages come first.
    db.setLiveMessagesFirst(liveFirst);
    db.begin();
    for (const _MsgMessage *m : {live, recovered, twin})
        db.exportMessage(m);
    // With live first, `live` and `recovered` are written at their step and `twin` is found
    // present. Otherwise only `live` is written and nothing is present yet.
    QCOMPARE(db.writtenMessages(), writtenBeforeEnd);
    QCOMPARE(db.alreadyPresent(), writtenBeforeEnd - 1);
    db.end();
    // After end() both orders arrive at the same totals.
    QCOMPARE(db.writtenMessages(), 2);
    QCOMPARE(db.alreadyPresent(), 1);
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // The twin shares the live guid and is never written, so the rows are `live` then `recovered`.
    QCOMPARE(queryText(dbPath, "select group_concat(text, '|') from (select text from message order by rowid)"),
             QString("live|recovered"));
}

void TestExportDb::writesSenderThatNoChatLists_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("iOS 6 phone") << int(Ios6Fixture::Ios6);
    QTest::newRow("later phone") << int(Ios6Fixture::Later);
}

// Messages of a participant who left a chat (its handle in no
// chat_handle_join row) keep their sender in the written database: the handle
// row, named, is joined to by handle_id and other_handle, and the chats keep
// their participants; read back, the messages name it again.
void TestExportDb::writesSenderThatNoChatLists()
{
    QFETCH(int, layout);
    QTemporaryDir src, out;
    // A phone whose departed participant's handle is in no chat_handle_join row.
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(src.path()),
                                Ios6Fixture::leftParticipantSql(Ios6Fixture::Layout(layout)));
    Ios6Fixture::createSampleAddressBook(src.path());
    // Messages are read without reading chats first.
    IOS6MessageDb reader(QDir(src.path()), QStringLiteral("460"), false);
    MsgDataPtr data;
    reader.messages(data, 0);
    exportAll(out.path(), data->messageList());

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // The departed participant's handle still gets a row.
    const qint64 left = queryNumber(dbPath, "select rowid from handle where id = '+12125550123'");
    QVERIFY2(left > 0, "the handle row of the one who left is written");
    QCOMPARE(queryText(dbPath, QStringLiteral("select _ct_name from handle where rowid = %1").arg(left)),
             QString("Ann Smith"));
    QCOMPARE(queryText(dbPath, QStringLiteral("select country from handle where rowid = %1").arg(left)), QString("us"));
    QCOMPARE(queryText(dbPath, QStringLiteral("select group_concat(guid) from (select guid from message where "
                                              "handle_id = %1 order by guid)").arg(left)),
             QString("L2,L3,L4"));
    // That handle is joined to no chat.
    QCOMPARE(queryNumber(dbPath, QStringLiteral("select count(*) from chat_handle_join where handle_id = %1").arg(left)),
             qint64(0));
    // The group keeps its two listed participants.
    QCOMPARE(queryNumber(dbPath, "select count(*) from chat_handle_join j join chat c on c.rowid = j.chat_id "
                                 "where c.guid = 'iMessage;+;chat900'"),
             qint64(2));
    // In the later layout, other_handle of L5 points at that handle's new rowid.
    if (layout == Ios6Fixture::Later)
        QCOMPARE(queryNumber(dbPath, "select other_handle from message where guid = 'L5'"), left);

    // The export's own folder is read back with the same reader.
    IOS6MessageDb back(QDir(out.path()), QStringLiteral("460"), false);
    MsgDataPtr again;
    back.messages(again, 0);
    int named = 0;
    for (const _MsgMessage *m : again->messageList()) {
        const QString guid = m->guid.toString();
        if (guid == "L2" || guid == "L3" || guid == "L4") {
            QVERIFY2(m->handle, qPrintable(guid));
            QCOMPARE(m->handle->id, QString("+12125550123"));
            QCOMPARE(m->handle->_ct_name, QString("Ann Smith"));
            ++named;
        }
        // The one-to-one chat with the departed participant lists nobody in the export either.
        if (m->chat && m->chat->guid == QLatin1String("iMessage;-;+12125550123"))
            QVERIFY(m->chat->handles.isEmpty());
    }
    QCOMPARE(named, 3);
}

// A group that lists one person while another wrote in it: each message is
// written under its own sender, the group keeps the one participant it
// lists and, being a group, the address of its last sender; the chat that
// lists nobody stays so.
void TestExportDb::writesEachSenderOfAGroupListingOne()
{
    QTemporaryDir src, out;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(src.path()), Ios6Fixture::groupListingOneSql(Ios6Fixture::Later));
    Ios6Fixture::createSampleAddressBook(src.path());
    IOS6MessageDb reader(QDir(src.path()), QStringLiteral("460"), false);
    MsgDataPtr data;
    reader.messages(data, 0);
    exportAll(out.path(), data->messageList());

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // Each message by guid with its sender's address; G3 has no sender.
    QCOMPARE(queryText(dbPath, "select group_concat(m.guid || '=' || ifnull(h.id, ''), ' ') from (select * from "
                               "message order by guid) m left join handle h on h.rowid = m.handle_id"),
             QString("G1=friend@example.com G2=+12125550123 G3= G4=+12125550123 G5=+8613812345678 "
                     "G6=+8613812345678 G7=+12125550123"));
    // Every chat with each listed participant: the group lists one, and the one-to-one chat lists
    // no one.
    QCOMPARE(queryText(dbPath, "select group_concat(person, ' ') from (select c.guid || ':' || ifnull(h.id, '') as "
                               "person from chat c left join chat_handle_join j on j.chat_id = c.rowid left join "
                               "handle h on h.rowid = j.handle_id order by person)"),
             QString("iMessage;+;chat901:friend@example.com iMessage;-;+8613812345678:"));
    // The group's last_addressed_handle is the address of G7's sender.
    QCOMPARE(queryText(dbPath, "select last_addressed_handle from chat where guid = 'iMessage;+;chat901'"),
             QString("+12125550123"));
    // quote() shows NULL, not '', for the chat listing nobody.
    QCOMPARE(queryText(dbPath, "select quote(last_addressed_handle) from chat where guid = 'iMessage;-;+8613812345678'"),
             QString("NULL"));
}

void TestExportDb::liveTwinsKeepTheirGuids_data()
{
    QTest::addColumn<QString>("guid"); // that each twin has: "NULL" for none
    QTest::addColumn<QStringList>("written"); // guids of the rows, in row order
    // These generated guids are fixed: both rows expect the same strings in the same order,
    // starting from the first one whichever twin first needs a guid.
    const QString first = "EE7AD78E-63D2-37A0-0220-7AC42175F9C4", second = "579A0143-C1C0-D0CD-92F7-769E222DB4ED",
                  third = "8F757F92-DCE2-CB78-5FEB-36FC74C6BDC4", fourth = "13B5051C-F917-ACC4-015A-BAF9BAAD2FBA";
    QTest::newRow("no guid, as iOS 5 rows") << "NULL" << QStringList{first, second, third, fourth};
    // The first twin keeps the shared guid; the others get the next three generated guids.
    QTest::newRow("one guid shared") << "twin-guid" << QStringList{"twin-guid", first, second, third};
}

// Live messages alike in text, person, second and guid are one row each,
// under the guids every export gives them: a second export finds them all.
void TestExportDb::liveTwinsKeepTheirGuids()
{
    QFETCH(QString, guid);
    QFETCH(QStringList, written);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= written.size(); ++i) {
        // Every message has the same text, sender and date.
        _MsgMessage *m = b.message(chat, i, sampleDate, "same words", anne);
        m->guid = guid == "NULL" ? QString() : guid;
        list << m;
    }
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    for (int run = 0; run < 2; ++run) {
        ExportMessagesDb db{QDir(out.path()), QString()};
        db.begin();
        for (const _MsgMessage *m : qAsConst(list))
            db.exportMessage(m);
        db.end();
        // A second run writes nothing, so each export gives the twins the same guids.
        QCOMPARE(db.writtenMessages(), run == 0 ? list.size() : 0);
    }
    QCOMPARE(queryText(dbPath, "select group_concat(guid, ' ') from (select guid from message order by rowid)")
                 .split(' '),
             written);
}

void TestExportDb::liveTwinsCostLinearWork_data()
{
    QTest::addColumn<QString>("guid"); // that each twin has: "NULL" for none
    QTest::addColumn<int>("group"); // twins alike
    QTest::addColumn<int>("run"); // 0 into a new database, 1 into the first run's
    for (const char *guid : {"NULL", "twin-guid"}) {
        for (const int group : {1, 10, 300}) {
            // Twelve rows: two guid kinds, three group sizes, and a run into a new database or
            // into the first run's file.
            for (const int run : {0, 1})
                QTest::addRow("guid %s, groups of %d, %s", guid, group, run ? "earlier export" : "new database")
                    << QString(guid) << group << run;
        }
    }
}

// Each twin looks at a few candidate rows and guids, not at every one its
// earlier twins took: the work grows with the messages, not their square.
void TestExportDb::liveTwinsCostLinearWork()
{
    QFETCH(QString, guid);
    QFETCH(int, group);
    QFETCH(int, run);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 0; i < 600; ++i) {
        // Messages in one group share text, date and, with a guid, their guid. Groups of 300 give
        // two groups; groups of 1 give 600 distinct messages.
        const int twins = i / group;
        _MsgMessage *m = b.message(chat, i + 1, sampleDate + twins, QString("words %1").arg(twins), anne);
        m->guid = guid == "NULL" ? QString() : QString("%1-%2").arg(guid).arg(twins);
        list << m;
    }
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // run 1 exports twice, checking the bound on the second, matching export as well.
    for (int i = 0; i <= run; ++i) {
        ExportMessagesDb db{QDir(out.path()), QString()};
        db.begin();
        for (const _MsgMessage *m : qAsConst(list))
            db.exportMessage(m);
        db.end();
        QCOMPARE(db.writtenMessages(), i == 0 ? list.size() : 0);
        // At most 4 × 600 = 2400 candidates per run. Comparing each twin with all earlier twins
        // would cost about 300 × 299 / 2 = 44850 in one group of 300.
        QVERIFY2(db.matchCandidatesTried() <= 4 * list.size(),
                 qPrintable(QString("%1 candidates for %2 messages").arg(db.matchCandidatesTried()).arg(list.size())));
    }
    // After all runs every row has its own guid.
    QCOMPARE(queryNumber(dbPath, "select count(distinct guid) from message"), qint64(list.size()));
}

void TestExportDb::attachmentsLeftOutAreNamed_data()
{
    QTest::addColumn<QString>("planted"); // below the phone folder's SMS folder
    QTest::addColumn<QString>("kind"); // "link" to the same place outside, "pipe", "none"
    QTest::addColumn<QStringList>("leftOut"); // below SMS, with a word of why
    // The expected entries stop before the closing parenthesis because they are matched as
    // prefixes.
    const QString picture = "Attachments/ab/01/IMG_0001.JPG (a link that leads out of the phone folder";
    const QString other = "Attachments/cd/02/ab.jpg (a link that leads out of the phone folder";
    QTest::newRow("link at Attachments") << "Attachments" << "link" << QStringList{picture, other};
    QTest::newRow("link at a folder under it") << "Attachments/ab" << "link" << QStringList{picture};
    QTest::newRow("link at the file") << "Attachments/ab/01/IMG_0001.JPG" << "link" << QStringList{picture};
    QTest::newRow("pipe at the file") << "Attachments/ab/01/IMG_0001.JPG" << "pipe"
                                      << QStringList{"Attachments/ab/01/IMG_0001.JPG (not a regular file)"};
    QTest::newRow("files in place") << "" << "none" << QStringList();
    // The planted file is removed and nothing takes its place, so the phone never held it.
    QTest::newRow("a file never fetched") << "Attachments/ab/01/IMG_0001.JPG" << "none" << QStringList();
}

// Attachment files of a phone folder that are not read (a link leading out
// of it, a pipe) are named with why; their rows are written all the same,
// and nothing is copied from where the links lead. A file the phone folder
// never held is not named.
void TestExportDb::attachmentsLeftOutAreNamed()
{
    QFETCH(QString, planted);
    QFETCH(QString, kind);
    QFETCH(QStringList, leftOut);
    QTemporaryDir src, outside, out;
    // A sample phone whose attachment rows name the two files made below.
    Ios6Fixture::createSample(src.path(), Ios6Fixture::Ios6);
    const QString sms = src.filePath("file-relay/var/mobile/Library/SMS");
    // The same two files stand in the phone's SMS folder and in a folder outside it, so a link can
    // lead to matching bytes.
    for (const QDir &root : {QDir(sms), QDir(outside.path())}) {
        QVERIFY(root.mkpath("Attachments/ab/01") && root.mkpath("Attachments/cd/02"));
        writeFile(root.filePath("Attachments/ab/01/IMG_0001.JPG"), "picture");
        writeFile(root.filePath("Attachments/cd/02/ab.jpg"), "other picture");
    }
    if (!planted.isEmpty()) {
        // The planted entry is removed and replaced by a link to the same relative place outside,
        // by a pipe, or, for "none", by nothing.
        const QString path = sms + '/' + planted;
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        if (kind == "link")
            QVERIFY(QFile::link(outside.filePath(planted), path));
        else if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    IOS6MessageDb reader(QDir(src.path()), QString(), false);
    MsgDataPtr data;
    reader.chats(data);
    reader.messages(data, 0);

    ExportMessagesDb db{QDir(out.path()), QString()};
    db.begin();
    for (const _MsgMessage *m : data->messageList())
        db.exportMessage(m);
    db.end();
    const QStringList named = db.attachmentsLeftOut();
    QCOMPARE(named.size(), leftOut.size());
    // Compared as prefixes with native separators, in the order the export named them.
    for (int i = 0; i < leftOut.size(); ++i)
        QVERIFY2(named[i].startsWith(QDir::toNativeSeparators(sms + '/' + leftOut[i])), qPrintable(named[i]));
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // All three attachment rows are written whatever happened to their files.
    QCOMPARE(queryNumber(dbPath, "select count(*) from attachment"), qint64(3));
    // What was read is copied; nothing is copied from where a link leads.
    const QString copies = out.filePath("file-relay/var/mobile/Library/SMS/");
    const bool pictureRead = planted.isEmpty();
    // The picture is copied only when nothing was planted.
    QCOMPARE(QFileInfo::exists(copies + "Attachments/ab/01/IMG_0001.JPG"), pictureRead);
    // The other picture is lost only when the whole Attachments folder is a link.
    QCOMPARE(QFileInfo::exists(copies + "Attachments/cd/02/ab.jpg"), planted != "Attachments");
}

void TestExportDb::failuresNameTheEntry_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("entry"); // below the chosen folder
    QTest::addColumn<QString>("reason");
    // Checked through the connection counter: failures found before any open must open nothing.
    QTest::addColumn<bool>("opens"); // whether SQLite opens anything before the failure
    const QString sms = "file-relay/var/mobile/Library/SMS";
    // The system's own text for a denied permission, as the error message must repeat it.
    const QString denied = qt_error_string(EACCES);
    QTest::newRow("a folder that cannot be entered") << "no entry" << "file-relay/var/mobile" << denied << false;
    QTest::newRow("the SMS folder read-only, earlier export") << "read-only" << sms << denied << false;
    QTest::newRow("a chosen folder to make in a read-only one") << "read-only, missing" << "." << denied << false;
    QTest::newRow("an unreadable journal, earlier export") << "journal" << sms + "/sms.db-journal" << denied << false;
    // A file size limit cuts the journal's writes as a full disk would.
    QTest::newRow("a full disk, earlier export") << "full" << sms + "/sms.db" << qt_error_string(EFBIG) << true;
    QTest::newRow("a full disk, new database") << "full, new" << sms + "/sms.db" << qt_error_string(EFBIG) << true;
    QTest::newRow("an empty sms.db") << "empty" << sms + "/sms.db" << "not a message database" << true;
    QTest::newRow("an sms.db of other bytes") << "bytes" << sms + "/sms.db" << "file is not a database" << true;
    // What stands where the database or SQLite's files beside it go, a link
    // not followed, whether it leads to a file or nowhere.
    const QString link = "it is a link, not a file";
    QTest::newRow("a link at sms.db, earlier export") << "link" << sms + "/sms.db" << link << false;
    QTest::newRow("a dangling link at sms.db") << "dangling link, new" << sms + "/sms.db" << link << false;
    QTest::newRow("a link at sms.db-journal, new database") << "link, new" << sms + "/sms.db-journal" << link << false;
    QTest::newRow("a link at sms.db-wal, earlier export") << "link" << sms + "/sms.db-wal" << link << false;
    QTest::newRow("a pipe at sms.db, new database") << "pipe, new" << sms + "/sms.db" << "it is a pipe, not a file"
                                                    << false;
    QTest::newRow("a folder at sms.db-journal, earlier export") << "folder" << sms + "/sms.db-journal"
                                                                << "it is a folder, not a file" << false;
    QTest::newRow("a socket at sms.db, new database") << "socket, new" << sms + "/sms.db" << "it is a socket, not a file"
                                                      << false;
}

// A database export that cannot be written names the entry the user can act
// on (a folder, the database, its journal) and the system's reason in words;
// neither a statement nor a temporary name of the run's own.
void TestExportDb::failuresNameTheEntry()
{
    QFETCH(QString, what);
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QFETCH(bool, opens);
    QTemporaryDir out, elsewhere;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= 20; ++i)
        list << b.message(chat, i, sampleDate + i, QString("note %1").arg(i), anne);
    // Cleaned so the "." entry becomes the output folder itself.
    const QString path = QDir::cleanPath(out.filePath(entry));
    // For "read-only, missing", the chosen folder lies two levels below a read-only one and does
    // not exist yet.
    const QString chosen = what.endsWith("missing") ? out.filePath("new/db") : out.path();
    // These rows need only the folder whose permission is removed below.
    if (what == "no entry" || what.endsWith("missing")) {
        QVERIFY(QDir().mkpath(path));
    } else if (what == "empty" || what == "bytes") {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // An empty file or 4096 bytes that are not a database stand where sms.db goes.
        writeFile(path, what == "empty" ? QByteArray() : QByteArray(4096, 'x'));
    } else if (what != "full, new") {
        // Rows named ", new" get no earlier export. The others first export half the messages, so
        // the failure meets an existing database.
        if (!what.endsWith(", new"))
            exportAll(out.path(), list.mid(0, 10));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (what == "journal") {
            // A 1024-byte file stands in as the journal, then is made unreadable below.
            writeFile(path, QByteArray(1024, 'j'));
        } else if (what.contains("link")) {
            // The link target receives what stood at the path, or nothing, and a dangling link
            // gets no target at all.
            const QString target = elsewhere.filePath("target");
            if (!what.startsWith("dangling"))
                writeFile(target, QFile::exists(path) ? readFile(path) : QByteArray());
            QFile::remove(path);
            QVERIFY(QFile::link(target, path));
        } else if (what.startsWith("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (what == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (what.startsWith("socket")) {
            // Binding a Unix socket creates its file at the path, and the file stays after the
            // descriptor is closed.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // The path must fit in sun_path with its terminating zero.
            QVERIFY(name.size() < int(sizeof(address.sun_path)));
            qstrcpy(address.sun_path, name.constData());
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
        }
    }

    QString text;
    {
        // Permissions are changed and the export runs as the plain user, who owns the folder after
        // the switch.
        const PlainUser user(out.path());
        if (what == "no entry" || what == "journal")
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        else if (what.startsWith("read-only"))
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0555), 0);
        const bool permissions = what == "no entry" || what == "journal" || what.startsWith("read-only");
        // With AT_EACCESS the check uses the effective ids. If write access is still granted, the
        // permission rows cannot fail and are skipped.
        if (permissions && ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0)
            QSKIP("permission bits do not stop this user");
        // Only the "full" rows cap the file size, at 1024 bytes.
        std::unique_ptr<FileSizeLimit> limit(what.startsWith("full") ? new FileSizeLimit(1024) : nullptr);
        g_connections = 0;
        // Counts the connections the export opens, checked against `opens` below.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(countConnection));
        try {
            exportAll(chosen, list);
        } catch (const std::exception &e) {
            // The failure's text is kept for the checks after the rights are restored.
            text = QString::fromUtf8(e.what());
        }
        // Cancelled before the scope ends, so later connections are not counted.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(countConnection));
    }
    ::chmod(QFile::encodeName(path).constData(), 0755);
    // The message names the entry with native separators, then ": ", the reason and a full stop.
    QVERIFY2(text.contains(QDir::toNativeSeparators(path) + ": " + reason + '.'), qPrintable(text));
    QVERIFY2(text.startsWith("Cannot write "), qPrintable(text));
    // What the export can tell before it opens the database is told then.
    QCOMPARE(g_connections > 0, opens);
    // None of these fragments, which belong to statements, SQLite or the run's temporary names,
    // may appear.
    for (const char *internal : {"SQL", "sql:", ".new-", "Sqlite3", "line:"})
        QVERIFY2(!text.contains(internal), qPrintable(text));
}

// An iOS 5 phone whose chats lost members: the written database joins each
// message to the handle of its own address, and lists as a chat's
// participants only those the phone listed; read back, the senders stay.
void TestExportDb::writesIos5SenderThatNoChatLists()
{
    QTemporaryDir src, out;
    // Builds an iOS 5 phone whose chats lost some members.
    IOS5Fixture::buildLeftMembers(src.path());
    IOS5MessageDb reader(QDir(src.path()), QStringLiteral("460"));
    MsgDataPtr data;
    reader.messages(data, 0);
    exportAll(out.path(), data->messageList());

    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // The address of the handle the written message with this text points to.
    const auto senderOf = [&dbPath](const char *text) {
        return queryText(dbPath, QStringLiteral("select h.id from message as m join handle as h on h.rowid = m.handle_id "
                                                "where m.text = '%1'").arg(QLatin1String(text)));
    };
    QCOMPARE(senderOf("from a member"), QString("+8613800000001"));
    QCOMPARE(senderOf("from one who left"), QString("+8613800000002"));
    QCOMPARE(senderOf("from the one who left the chat"), QString("+8613800000004"));
    QCOMPARE(senderOf("mine to the one who left the chat"), QString("+8613800000004"));
    QCOMPARE(senderOf("imessage from one who left"), QString("+8613800000012"));
    QCOMPARE(senderOf("imessage from a participant"), QString("+8613800000011"));
    // The members who left are joined to no chat.
    QCOMPARE(queryNumber(dbPath, "select count(*) from chat_handle_join as j join handle as h on h.rowid = j.handle_id "
                                 "where h.id in ('+8613800000002', '+8613800000004', '+8613800000012')"),
             qint64(0));

    // The written iOS 6 style file is read back with the iOS 6 reader.
    IOS6MessageDb back(QDir(out.path()), QStringLiteral("460"), false);
    MsgDataPtr again;
    back.messages(again, 0);
    QStringList senders;
    for (const _MsgMessage *m : again->messageList())
        senders << m->text + "|" + (m->handle ? m->handle->id : QString());
    senders.sort();
    QCOMPARE(senders, QStringList({"from a member|+8613800000001", "from one who left|+8613800000002",
                                   "from the one who left the chat|+8613800000004",
                                   "imessage from a participant|+8613800000011",
                                   "imessage from one who left|+8613800000012", "mine in the group|",
                                   "mine to the one who left the chat|+8613800000004"}));
}

void TestExportDb::dumpsAsBefore_data()
{
    QTest::addColumn<QString>("phone"); // "ios6", "later", "left" (a participant who left), "generated"
    QTest::addColumn<QString>("earlier"); // what the folder held before: "" nothing, else the phone exported then
    QTest::addColumn<QStringList>("digests");
    // The tables and indexes digests are the same in every row, so the schema does not depend on
    // what is exported.
    QTest::newRow("ios6 phone, new")
        << "ios6" << ""
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=aaa77374c524b892",
                       "handle=80226818407e99f1", "chat=f0312c762e2ac937", "attachment=7f49f691d14ad5b4",
                       "chat_handle_join=00a95946ac235e71", "chat_message_join=6bcd0f5891faee1f",
                       "message_attachment_join=e856a58ab381974c", "sqlite_sequence=9cc3bb173a63f3cb"};
    QTest::newRow("later phone, new")
        << "later" << ""
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=5c7a65d2f5b33086",
                       "handle=80226818407e99f1", "chat=9579e9d889c5d6c6", "attachment=c35552161dc0646d",
                       "chat_handle_join=00a95946ac235e71", "chat_message_join=57e1135eede2b137",
                       "message_attachment_join=e856a58ab381974c", "sqlite_sequence=d62915fc38e63d02"};
    QTest::newRow("left participant, new")
        << "left" << ""
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=4ad07c100ee72fb9",
                       "handle=3729c5fc9cf9e829", "chat=0cd3ff0ef15540e1", "attachment=e3b0c44298fc1c14",
                       "chat_handle_join=2ed12e4fc4b83aba", "chat_message_join=dd434523b1c85575",
                       "message_attachment_join=e3b0c44298fc1c14", "sqlite_sequence=f9923ae84e628428"};
    QTest::newRow("later phone into the ios6 phone's export")
        << "later" << "ios6"
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=d838e034a9bd895d",
                       "handle=80226818407e99f1", "chat=cef6401fc0ec9e02", "attachment=7f49f691d14ad5b4",
                       "chat_handle_join=00a95946ac235e71", "chat_message_join=57e1135eede2b137",
                       "message_attachment_join=e856a58ab381974c", "sqlite_sequence=d62915fc38e63d02"};
    // The same digests as "ios6 phone, new": exporting a phone into its own export changes no byte
    // of any row.
    QTest::newRow("ios6 phone into its own export")
        << "ios6" << "ios6"
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=aaa77374c524b892",
                       "handle=80226818407e99f1", "chat=f0312c762e2ac937", "attachment=7f49f691d14ad5b4",
                       "chat_handle_join=00a95946ac235e71", "chat_message_join=6bcd0f5891faee1f",
                       "message_attachment_join=e856a58ab381974c", "sqlite_sequence=9cc3bb173a63f3cb"};
    QTest::newRow("generated phone, new")
        << "generated" << ""
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=b5426e8e64083dc9",
                       "handle=11cfc8ce6c981230", "chat=d3fbeddb91e80083", "attachment=bd89f2893ae8eb5e",
                       "chat_handle_join=8920337cc242baa8", "chat_message_join=f9422b3876f56db1",
                       "message_attachment_join=13c9ab4089eb6089", "sqlite_sequence=57cb2da1f1c6170c"};
    QTest::newRow("generated phone into an export of a third of it")
        << "generated" << "third"
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=2e4dacc744c072fb",
                       "handle=63c216d690440f19", "chat=8f956f18f3b12e48", "attachment=bd89f2893ae8eb5e",
                       "chat_handle_join=62093045619db686", "chat_message_join=c66e8ac7557968cc",
                       "message_attachment_join=0215706860894732", "sqlite_sequence=57cb2da1f1c6170c"};
    QTest::newRow("generated phone into the later phone's export")
        << "generated" << "later"
        << QStringList{"tables=71ca7e9349244e57", "indexes=7dc0527e57d62c6a", "message=f19b9dd520ea10a3",
                       "handle=0555098bc66a211b", "chat=545b61b134e3bbef", "attachment=11cac823fc11ff15",
                       "chat_handle_join=643027c3e0d09201", "chat_message_join=f88fac77c96df009",
                       "message_attachment_join=17ed37070c20e553", "sqlite_sequence=8973b5bbb791cc27"};
}

// The database export writes the same database as it always did, new and
// into an earlier export: the same schema in the same order and the same
// rows with the same values, section by section as "sqlite3 .dump" gives it.
void TestExportDb::dumpsAsBefore()
{
    QFETCH(QString, phone);
    QFETCH(QString, earlier);
    QFETCH(QStringList, digests);
    QTemporaryDir src, files, out;
    // Gives the messages of one input. The phone folder is named after it, so a phone already made
    // for an earlier export is read again from the same folder instead of being made a second
    // time.
    const auto messagesOf = [&](const QString &which, MsgDataPtr &data) {
        const QString folder = src.filePath(which);
        if (which == "generated") {
            ConversationBuilder b(*data);
            // The generated phone's files go to the shared `files` folder.
            return generatedPhone(b, QDir(files.path()));
        }
        if (which == "left")
            Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(folder),
                                        Ios6Fixture::leftParticipantSql(Ios6Fixture::Later));
        else if (!QFileInfo::exists(Ios6Fixture::smsDbPath(folder)))
            Ios6Fixture::createSample(folder, which == "ios6" ? Ios6Fixture::Ios6 : Ios6Fixture::Later);
        IOS6MessageDb reader(QDir(folder), QString(), false);
        reader.chats(data);
        reader.messages(data, 0);
        return data->messageList();
    };
    // "third" first exports every third message (indexes 0, 3, 6 and so on), read into its own
    // data.
    if (earlier == "third") {
        MsgDataPtr data;
        MsgMessageList list = messagesOf(phone, data);
        MsgMessageList third;
        for (int i = 0; i < list.size(); i += 3)
            third << list[i];
        exportAll(out.path(), third);
    } else if (!earlier.isEmpty()) {
        MsgDataPtr data;
        exportAll(out.path(), messagesOf(earlier, data));
    }
    // Fresh data for the final export, apart from what the earlier export read.
    MsgDataPtr data;
    exportAll(out.path(), messagesOf(phone, data));
    const QStringList dumped = dumpDigests(out.filePath("file-relay/var/mobile/Library/SMS/sms.db"));
    // A row without expected digests fails here with the dumped ones printed.
    QVERIFY2(!digests.isEmpty(), qPrintable("digests: " + dumped.join(' ')));
    QCOMPARE(dumped, digests);
}

// Expands to the main function that runs the TestExportDb cases.
QTEST_MAIN(TestExportDb)
// A message is found again by its logic hash as SQL's "logic_hash = ?"
// finds it: the text value, compared byte for byte.
void TestExportDb::findsWrittenMessagesByLogicHash_data()
{
    // An empty change leaves the file as the first export wrote it.
    QTest::addColumn<QString>("change"); // SQL run on the database between the two exports
    QTest::addColumn<bool>("found");
    QTest::newRow("as written") << QString() << true;
    // Another row with the same hash added later, under its own guid; the message is still found.
    QTest::newRow("a later row of the same hash") << QString(
        "INSERT INTO message (guid, text, logic_hash) SELECT 'later', text, logic_hash FROM message;") << true;
    // A blob, an uppercased text or NULL no longer equals the text hash, so the message is not
    // found.
    QTest::newRow("stored as a blob") << QString("UPDATE message SET logic_hash = CAST(logic_hash AS BLOB);") << false;
    QTest::newRow("in upper case") << QString("UPDATE message SET logic_hash = upper(logic_hash);") << false;
    QTest::newRow("NULL") << QString("UPDATE message SET logic_hash = NULL;") << false;
}

void TestExportDb::findsWrittenMessagesByLogicHash()
{
    QFETCH(QString, change);
    QFETCH(bool, found);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *single = b.chat(1, "+15550100", {anne});
    _MsgMessage *first = b.message(single, 1, sampleDate, "same words", anne);
    exportAll(out.path(), {first});
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    if (!change.isEmpty())
        Ios6Fixture::execSql(dbPath, change);
    // The row count after the change, which the second export may raise by one at most.
    const qint64 before = queryNumber(dbPath, "select count(*) from message");

    // The same message again under another guid, as another phone's copy.
    _MsgMessage *again = b.message(single, 2, sampleDate, "same words", anne);
    // Same chat, sender, date and text as the first message, under a new guid.
    again->guid = "another-guid";
    ExportMessagesDb db{QDir(out.path()), QString()};
    db.begin();
    // Exported twice in one run. When found, both calls count as present. When not found, the
    // first is written and the second is found present in this run.
    db.exportMessage(again);
    db.exportMessage(again);
    db.end();
    QCOMPARE(db.alreadyPresent(), found ? 2 : 1);
    QCOMPARE(queryNumber(dbPath, "select count(*) from message"), before + (found ? 0 : 1));
}

// Each message costs at most one statement that looks a message row up
// (by guid); its logic hash is not looked up in the file row by row.
void TestExportDb::looksEachMessageUpOnce_data()
{
    QTest::addColumn<int>("runs");
    QTest::newRow("into a new database") << 1;
    QTest::newRow("into an earlier export") << 2;
}

void TestExportDb::looksEachMessageUpOnce()
{
    QFETCH(int, runs);
    QTemporaryDir out;
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgChat *single = b.chat(1, "+15550100", {anne});
    _MsgChat *group = b.chat(2, "chat-team", {anne, bob});
    MsgMessageList list;
    // 40 messages alternating between the two chats, and between senders by i % 3.
    for (int i = 1; i <= 40; ++i)
        list << b.message(i % 2 ? single : group, i, sampleDate + i, QString("text %1").arg(i), i % 3 ? anne : bob);

    // Every connection opened from here on traces its statements into g_statements.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    for (int run = 0; run < runs; ++run) {
        // Cleared at each run, so only the last run's statements are counted.
        g_statements.clear();
        exportAll(out.path(), list);
    }
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    // Matches the statements that look up a message row, case-insensitively.
    const QRegularExpression lookup("^select rowid from message where", QRegularExpression::CaseInsensitiveOption);
    const QStringList lookups = g_statements.filter(lookup);
    // At most one lookup per message, 40 here.
    QVERIFY2(lookups.size() <= list.size(), qPrintable(QString("%1 lookups of %2 messages, as %3")
                                                            .arg(lookups.size())
                                                            .arg(list.size())
                                                            .arg(lookups.value(0))));
    const QString dbPath = out.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    // All 40 messages are in the file, after one run or two.
    QCOMPARE(queryNumber(dbPath, "select count(*) from message"), qint64(list.size()));
}

#include "tst_exportdb.moc"

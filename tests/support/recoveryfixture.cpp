/*
 * Builds phone message databases for the recovery tests and then deletes from them the way a phone
 * does. generate creates a fresh file through openNew, fills chats and messages in one transaction
 * from a seeded generator and returns each message as inserted. deleteShare, deleteMessages and
 * deleteConversations then open the same file, delete rows in one transaction and set the deleted
 * flag in that returned list, so they need the list generate gave for that path. patternFreePages
 * works on the raw bytes afterwards and writes a pattern over each leaf page the free-list names.
 */
#include "recoveryfixture.h"

#include "ios5fixture.h"
#include "ios6fixture.h"
#include "sqlite_qt.h"
#include "streamtypedbody.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <stdexcept>

namespace {

// Word pool for randomText; its size is taken with sizeof, so words can be added or removed
// without touching the drawing code.
const char *const words[] = {"call", "me", "when", "you", "get", "home", "the", "train", "is", "late", "again",
                             "dinner", "at", "eight", "bring", "wine", "see", "tomorrow", "ok", "thanks",
                             "running", "ten", "minutes", "behind", "where", "are", "parked", "outside"};

// The text is the index zero-padded to five digits between hashes, then 2 to 21 pool words, since
// bounded(20) gives 0 to 19: index 42 gives "#00042#" followed by, say, " see you tomorrow".
QString randomText(int index, QRandomGenerator &random)
{
    // The number makes every text unique and no text a part of another.
    QString text = QString("#%1#").arg(index, 5, 10, QChar('0'));
    const int count = 2 + int(random.bounded(20));
    for (int i = 0; i < count; ++i) {
        text += ' ';
        text += QString::fromLatin1(words[random.bounded(int(sizeof words / sizeof words[0]))]);
    }
    return text;
}

// Drawn from its own generator so that the same seed gives the same file.
QString upperGuid(QRandomGenerator &random)
{
    quint32 words[4];
    random.fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    // Four 32-bit draws give the 16 bytes of a UUID; toString wraps it in braces, mid(1, 36) drops
    // them and the result is uppercased.
    return QUuid::fromRfc4122(bytes).toString().mid(1, 36).toUpper();
}

// Binds the values to the placeholders in list order and runs the statement with executeThrow, so
// a failing statement ends the caller with an exception.
void run(Sqlite3DB &db, const QString &sql, const QVariantList &values = {})
{
    Sqlite3Sql statement(sql);
    for (const QVariant &value : values)
        statement.addParam(value);
    db.executeThrow(statement);
}

// Creates the parent folders and removes any earlier file, so the schema goes into an empty
// database; the schema text may hold many statements and runs as one exec.
void openNew(Sqlite3DB &db, const QString &path, int pageSize, const QString &schema)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    db.openThrow(path, 6);
    QString error;
    // The page size must be set before the first table exists.
    if (db.exec(QString("PRAGMA page_size=%1;").arg(pageSize), error) != 0 || db.exec(schema, error) != 0)
        throw std::runtime_error(("RecoveryFixture, creating the database failed: " + error).toUtf8().constData());
}

// What recent phones appended to the message table, one upgrade at a time.
const char *const recentColumnsSql =
    "ALTER TABLE message ADD COLUMN associated_message_guid TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN associated_message_type INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN balloon_bundle_id TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN payload_data BLOB;"
    "ALTER TABLE message ADD COLUMN expressive_send_style_id TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN associated_message_range_location INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN associated_message_range_length INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN time_expressive_send_played INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN message_summary_info BLOB DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN ck_sync_state INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN ck_record_id TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN destination_caller_id TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN is_corrupt INTEGER DEFAULT 0;"
    "ALTER TABLE message ADD COLUMN reply_to_guid TEXT DEFAULT NULL;"
    "ALTER TABLE message ADD COLUMN sort_id INTEGER DEFAULT 0;";

} // namespace

QString RecoveryFixture::dbPath(const QString &sourceFolder)
{
    // Joins the fixed relative path to the folder made absolute; nothing is created or checked.
    return QDir(sourceFolder).absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

QList<RecoveryFixture::Message> RecoveryFixture::generate(const QString &path, const Options &options)
{
    // Any schema value other than 5 builds the iOS 6 layout.
    const bool ios6 = options.schema != 5;
    Sqlite3DB db;
    QString schema = !ios6 ? IOS5Fixture::schemaSql(false, options.phoneOrder)
                           : Ios6Fixture::schemaSql(options.laterColumns ? Ios6Fixture::Later : Ios6Fixture::Ios6);
    // The recent columns are ALTER statements on top of the later iOS 6 schema, so without
    // laterColumns the option is ignored.
    if (ios6 && options.laterColumns && options.recentColumns)
        schema += recentColumnsSql;
    openNew(db, path, options.pageSize, schema);
    // Later phones store dates in nanoseconds.
    const qint64 dateScale = ios6 && options.laterColumns ? 1000000000LL : 1;
    QRandomGenerator random(options.seed);
    // GUIDs come from a second generator seeded from the same seed, so drawing them does not shift
    // the draws of random that pick chats, texts, dates and directions.
    QRandomGenerator guids(options.seed ^ 0x9e3779b9u);
    // All inserts share one transaction, committed at the end; a throw from run skips the commit.
    db.beginTran();

    // At least one chat, so random.bounded(chatCount) never gets 0.
    const int chatCount = qMax(1, options.chats);
    QStringList addresses;
    for (int c = 1; c <= chatCount; ++c) {
        // Seven digits after +1555 from c * 7919 modulo 9000000 plus 1000000: chat 1 gives
        // +15551007919, chat 2 gives +15551015838. 7919 shares no factor with 9000000, so every
        // chat up to that count gets its own number.
        const QString address = QString("+1555%1").arg(1000000 + c * 7919 % 9000000, 7, 10, QChar('0'));
        addresses.append(address);
        // iOS 6 links handle c and chat c through chat_handle_join; iOS 5 puts the address in
        // group_member row c of msg_group c. Each chat has one other party.
        if (ios6) {
            run(db, "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES (?,?,?,'SMS',?)",
                {c, address, options.countryCode, address});
            run(db, "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login)"
                    " VALUES (?,?,45,3,?,'SMS','E:')",
                {c, QString("SMS;-;%1").arg(address), address});
            run(db, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?,?)", {c, c});
        } else {
            run(db, "INSERT INTO msg_group (ROWID, type, newest_message, unread_count, hash) VALUES (?,0,0,0,?)",
                {c, c * 1000 + 7});
            run(db, "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (?,?,?,?)",
                {c, c, address, options.countryCode});
        }
    }

    QList<Message> messages;
    // Dates start at 400000000 and grow by 1 to 600 seconds per message, so they strictly rise
    // with the row id.
    int date = 400000000;
    for (int i = 1; i <= options.messages; ++i) {
        Message m;
        m.rowid = i;
        // The chat is drawn uniformly; its handle and address are those of the same index, as the
        // chat loop made them.
        m.chat = 1 + int(random.bounded(chatCount));
        m.handleRowid = m.chat;
        m.address = addresses.at(m.chat - 1);
        m.text = randomText(i, random);
        date += 1 + int(random.bounded(600));
        m.date = date;
        m.fromMe = random.bounded(2) == 1;
        if (ios6) {
            m.guid = upperGuid(guids);
            QString columns = "ROWID, guid, text, handle_id, country, version, service, account, account_guid,"
                              " date, date_read, date_delivered, is_delivered, is_finished, is_from_me, is_read,"
                              " is_sent, is_prepared, was_data_detected";
            // The placeholders line up with values: the five leading ones, then account_guid,
            // date, date_read and date_delivered, then is_from_me and is_sent; version, service,
            // account and the other flags are literals.
            QString marks = "?,?,?,?,?,10,'SMS','e:',?,?,?,?,1,1,?,1,?,1,1";
            // An incoming message gets a read date 5 seconds after its date, an outgoing one a
            // delivery date 2 seconds after, both scaled, and the other date is 0. account_guid
            // takes the second GUID drawn for the message.
            QVariantList values{m.rowid, m.guid, m.text, m.handleRowid, options.countryCode, upperGuid(guids),
                                m.date * dateScale, m.fromMe ? 0 : (m.date + 5) * dateScale,
                                m.fromMe ? (m.date + 2) * dateScale : 0, m.fromMe ? 1 : 0, m.fromMe ? 1 : 0};
            if (options.attributedBodies) {
                columns += ", attributedBody";
                marks += ",?";
                // The blob holds the same UTF-8 text, built by streamtypedBody called with the
                // text alone.
                values << streamtypedBody(m.text.toUtf8());
            }
            if (options.laterColumns && options.recentColumns) {
                columns += ", destination_caller_id, sort_id";
                marks += ",?,?";
                // Every row with recent columns names the same destination number and uses its row
                // id as sort_id.
                values << QStringLiteral("+15550000001") << m.rowid;
            }
            run(db, QString("INSERT INTO message (%1) VALUES (%2)").arg(columns, marks), values);
            run(db, "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?,?)", {m.chat, m.rowid});
        } else {
            // A phone writes 0 into an SMS row's integer iMessage columns.
            const QString zeroed = options.zeroedIMessageColumns ? ", madrid_version, madrid_type, madrid_error,"
                                                        " madrid_date_read, madrid_date_delivered"
                                                      : "";
            const QString zeros = options.zeroedIMessageColumns ? ",0,0,0,0,0" : "";
            // zeroed adds five madrid columns and zeros five literal 0s, so both strings change
            // together. date is stored shifted by 978307200 while the returned Message keeps the
            // unshifted value; flags is 3 for outgoing and 2 for incoming, and UIFlags takes 4 or
            // 0 from one more draw of random.
            run(db, QString("INSERT INTO message (ROWID, address, date, text, flags, replace, group_id,"
                            " association_id, height, UIFlags, version, country, read, is_madrid%1)"
                            " VALUES (?,?,?,?,?,0,?,0,0,?,0,?,1,0%2)")
                        .arg(zeroed, zeros),
                {m.rowid, m.address, qint64(m.date) + 978307200, m.text, m.fromMe ? 3 : 2, m.chat,
                 random.bounded(2) == 1 ? 4 : 0, options.countryCode});
            // Rows come in rising ROWID order, so after the loop each group's newest_message is
            // its highest message row id.
            run(db, "UPDATE msg_group SET newest_message=? WHERE ROWID=?", {m.rowid, m.chat});
        }
        messages.append(m);
    }
    // Only the commit is checked here; each insert throws on its own.
    if (!db.commitTran())
        throw std::runtime_error("RecoveryFixture::generate, commit failed.");
    return messages;
}

int RecoveryFixture::deleteShare(const QString &path, QList<Message> &messages, double share, quint32 seed,
                                 bool secureDelete)
{
    QRandomGenerator random(seed);
    // Only messages not yet marked deleted are candidates, so repeated calls take a share of what
    // is left.
    QList<qint64> live;
    for (const Message &m : messages) {
        if (!m.deleted)
            live.append(m.rowid);
    }
    // A partial Fisher-Yates shuffle picks the share without repeats.
    const int count = qBound(0, int(live.size() * share + 0.5), live.size());
    // count is the share rounded half up and bounded to the list: 7 live messages at 0.5 give 3.5
    // + 0.5, so 4. Step i swaps a random entry from i onward into place i, so the first count
    // entries are distinct picks.
    for (int i = 0; i < count; ++i)
        live.swapItemsAt(i, i + int(random.bounded(live.size() - i)));
    const QList<qint64> chosen = live.mid(0, count);
    deleteMessages(path, messages, chosen, secureDelete);
    return count;
}

void RecoveryFixture::deleteMessages(const QString &path, QList<Message> &messages, const QList<qint64> &rowids,
                                     bool secureDelete)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    QString error;
    // secure_delete is set on this connection only, so it covers just these deletes: ON has SQLite
    // zero what it frees, OFF leaves the records in the file.
    if (db.exec(QString("PRAGMA secure_delete=%1;").arg(secureDelete ? "ON" : "OFF"), error) != 0)
        throw std::runtime_error(("RecoveryFixture::deleteMessages, " + error).toUtf8().constData());
    // iOS 6 is taken to be the schema when tbInfo of chat_message_join lists any column.
    const bool ios6 = db.tbInfo("chat_message_join").size() > 0;
    const QSet<qint64> gone(rowids.begin(), rowids.end());
    // The chat of each known row id, needed for the join row's full key.
    QHash<qint64, int> chatOf;
    for (const Message &m : messages)
        chatOf.insert(m.rowid, m.chat);
    db.beginTran();
    for (const qint64 rowid : rowids) {
        // By the whole key: chat_message_join has no index on message_id alone.
        if (ios6)
            run(db, "DELETE FROM chat_message_join WHERE chat_id=? AND message_id=?", {chatOf.value(rowid), rowid});
        run(db, "DELETE FROM message WHERE ROWID=?", {rowid});
    }
    // A group whose messages are all gone gets NULL from max().
    if (!ios6) {
        // The phone points each conversation at its newest remaining message.
        run(db, "UPDATE msg_group SET newest_message=(SELECT max(ROWID) FROM message WHERE group_id=msg_group.ROWID)");
    }
    if (!db.commitTran())
        throw std::runtime_error("RecoveryFixture::deleteMessages, commit failed.");
    // Flags are set only after a successful commit, so the list matches the file; row ids absent
    // from the list change nothing in it.
    for (Message &m : messages) {
        if (gone.contains(m.rowid))
            m.deleted = true;
    }
}

void RecoveryFixture::deleteConversations(const QString &path, QList<Message> &messages, const QList<qint64> &chats)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    QString error;
    // secure_delete is forced OFF here, so the freed rows stay in the file.
    if (db.exec("PRAGMA secure_delete=OFF;", error) != 0)
        throw std::runtime_error(("RecoveryFixture::deleteConversations, " + error).toUtf8().constData());
    const QSet<qint64> gone(chats.begin(), chats.end());
    db.beginTran();
    // Each chat's messages are deleted through the join table before its join rows go, because the
    // subquery needs them.
    for (const qint64 chat : chats) {
        run(db, "DELETE FROM message WHERE ROWID IN (SELECT message_id FROM chat_message_join WHERE chat_id=?)",
            {chat});
        run(db, "DELETE FROM chat_message_join WHERE chat_id=?", {chat});
        run(db, "DELETE FROM chat_handle_join WHERE chat_id=?", {chat});
        run(db, "DELETE FROM chat WHERE ROWID=?", {chat});
        run(db, "DELETE FROM handle WHERE ROWID=?", {chat});
    }
    if (!db.commitTran())
        throw std::runtime_error("RecoveryFixture::deleteConversations, commit failed.");
    // Every message of a listed chat is marked, including ones an earlier delete already marked.
    for (Message &m : messages) {
        if (gone.contains(m.chat))
            m.deleted = true;
    }
}

int RecoveryFixture::patternFreePages(const QString &path, const QByteArray &pattern)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("RecoveryFixture::patternFreePages, cannot open the file.");
    // The whole file is read, patched in memory and written back in one piece at the end.
    QByteArray bytes = file.readAll();
    // Reads a big-endian 32-bit value at a byte offset, as the database file stores its integers.
    auto u32 = [&bytes](qint64 at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | quint8(bytes.at(int(at + i)));
        return v;
    };
    // offset 16, 2 bytes: the page size (1 = 65536); offset 32: the first trunk
    const qint64 pageSize = (u32(16) >> 16) == 1 ? 65536 : (u32(16) >> 16);
    const quint32 pages = quint32(bytes.size() / pageSize);
    // The pattern is repeated past one page and cut to it: a 3-byte pattern on 4096-byte pages
    // repeats 1366 times, 4098 bytes, and keeps 4096.
    const QByteArray filled = pattern.repeated(int(pageSize / pattern.size()) + 1).left(int(pageSize));
    int filledPages = 0;
    QSet<quint32> trunks;
    // The walk starts at the trunk number at offset 32 and follows each trunk's first four bytes
    // to the next; it stops at 0, at a number past the file's pages, or at a trunk already seen,
    // so a looping list ends.
    for (quint32 trunk = u32(32); trunk >= 1 && trunk <= pages && !trunks.contains(trunk);
         trunk = u32((trunk - 1) * pageSize)) {
        trunks.insert(trunk);
        const qint64 start = (trunk - 1) * pageSize;
        // The leaf count at trunk offset 4 is capped at pageSize / 4 - 2 entries, 1022 on
        // 4096-byte pages, so reading leaf numbers never leaves the trunk page.
        const quint32 count = qMin<quint32>(u32(start + 4), quint32(pageSize / 4 - 2));
        for (quint32 i = 0; i < count; ++i) {
            const quint32 leaf = u32(start + 8 + 4 * i);
            // Leaf numbers outside the file are skipped; trunk pages themselves are never filled,
            // and a leaf listed twice is filled and counted twice.
            if (leaf >= 1 && leaf <= pages) {
                bytes.replace(int((leaf - 1) * pageSize), int(pageSize), filled);
                ++filledPages;
            }
        }
    }
    // The buffer has the file's size, so writing it from the start overwrites every byte.
    file.seek(0);
    if (file.write(bytes) != bytes.size())
        throw std::runtime_error("RecoveryFixture::patternFreePages, cannot write the file.");
    return filledPages;
}

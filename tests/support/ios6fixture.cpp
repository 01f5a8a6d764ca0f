/*
 * Builds iOS 6-style message databases (handle, chat and join tables) as SQL text and writes them
 * to files for tests. schemaSql emits the tables for a Layout; Later adds columns, and the row
 * builders then scale dates by 1000000000. leftParticipantSql and groupListingOneSql include the
 * schema, while sampleRowsSql and bodyOnlyRowsSql hold only inserts and need a schema before them;
 * createDatabase runs the combined text on a new file. Other helpers build an address book, a
 * phone of long right-to-left texts whose expected lengths rightToLeftTexts reports, and a
 * database whose handle table has one leaf page overwritten at the byte level.
 */
#include "ios6fixture.h"
#include "streamtypedbody.h"

#include "sqlite_qt.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace Ios6Fixture {

namespace {

// This is the column list without parentheses, so messageColumnsLater, which starts with a comma,
// can be appended directly before the closing parenthesis.
const char *const messageColumnsIos6 =
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, replace INTEGER DEFAULT 0, "
    "service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, attributedBody BLOB, "
    "version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, account_guid TEXT, "
    "error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
    "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
    "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
    "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
    "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
    "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
    "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0";

const char *const messageColumnsLater =
    ", is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, "
    "item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT, "
    "group_action_type INTEGER DEFAULT 0, share_status INTEGER, share_direction INTEGER, "
    "is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0, "
    "message_source INTEGER DEFAULT 0";

} // namespace

QString schemaSql(Layout layout)
{
    // Later differs from Ios6 only in appended columns: messageColumnsLater on message, group_id
    // on chat, and user_info, transfer_name and total_bytes on attachment. The tables, the index
    // and the triggers are the same for both layouts.
    const bool later = layout == Later;
    QStringList sql;
    sql << "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));";
    sql << QString("CREATE TABLE message (%1%2);").arg(QLatin1String(messageColumnsIos6),
                                                        later ? QLatin1String(messageColumnsLater) : QLatin1String(""));
    sql << QString("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
                   "style INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, "
                   "service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, "
                   "last_addressed_handle TEXT, display_name TEXT%1);")
               .arg(later ? QLatin1String(", group_id TEXT") : QLatin1String(""));
    sql << QString("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
                   "created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, "
                   "mime_type TEXT, transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0%1);")
               .arg(later ? QLatin1String(", user_info BLOB, transfer_name TEXT, total_bytes INTEGER DEFAULT 0")
                          : QLatin1String(""));
    // UNIQUE (id, service) lets the same id appear once per service, so an address used over both
    // SMS and iMessage needs two handle rows.
    sql << "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
           "service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service));";
    sql << "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
           "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));";
    sql << "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
           "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));";
    sql << "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
           "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, PRIMARY KEY (chat_id, message_id));";
    sql << "CREATE INDEX message_idx_handle ON message(handle_id, date);";
    // None of this file's SQL deletes from attachment, so these two triggers never fire in these
    // fixtures.
    sql << "CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment "
           "BEGIN SELECT before_delete_attachment_path(OLD.ROWID, OLD.guid); END;";
    sql << "CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment "
           "BEGIN SELECT delete_attachment_path(OLD.filename); END;";
    // The statements are joined with newlines into one text, which createDatabase runs in a single
    // exec, possibly followed by row inserts.
    return sql.join('\n');
}

QString smsDbPath(const QString &sourceFolder)
{
    // This is the same location as IOS5Fixture::dbPath, so both layouts are found at one path
    // inside a source folder.
    return QDir(sourceFolder).absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

QString addressBookDir(const QString &sourceFolder)
{
    return QDir(sourceFolder).absoluteFilePath("file-relay/var/mobile/Library/AddressBook");
}

void createDatabase(const QString &path, const QString &sql)
{
    // Parent folders are made first, because SQLite does not create missing folders when it opens
    // a file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Sqlite3DB db;
    db.openThrow(path, 6);
    QString error;
    // Any failing statement stops the exec, and its error text goes into the exception after the
    // Ios6Fixture::createDatabase prefix.
    if (db.exec(sql, error) != 0)
        throw std::runtime_error(QString("Ios6Fixture::createDatabase, %1").arg(error).toUtf8().constData());
}

void execSql(const QString &path, const QString &sql)
{
    // execSql runs further SQL on a database that already exists, such as rows added after
    // createDatabase. Errors carry the Ios6Fixture::execSql prefix.
    Sqlite3DB db;
    db.openThrow(path, 2);
    QString error;
    if (db.exec(sql, error) != 0)
        throw std::runtime_error(QString("Ios6Fixture::execSql, %1").arg(error).toUtf8().constData());
}

// The sample, for a source whose mobile country code is 460 (China):
// - handles: 1 a Chinese mobile number without country; 2 an e-mail address in
//   mixed case; 3 a United States number with its own country "us"; 4 a short
//   code that no chat lists (its message has no handle).
// - chats: 1 an SMS chat with handle 1; 2 an iMessage group chat with handles 2
//   and 3; 3 an SMS chat without messages or participants.
// - messages: 1 and 2 (with a picture) in chat 1; 3 and 4 (two attachments, one
//   whose name climbs out of the phone's tree) in chat 2; 5 in no chat (read
//   into chat 1, its handle's own); 6 in chat 1 from the short code. The later
//   layout adds 7 (item type 4, location sharing, with an attachment: left out)
//   and 8 (item type 1, a member added, with other_handle 3), and stores dates
//   in nanoseconds.
QString sampleRowsSql(Layout layout)
{
    const bool later = layout == Later;
    // Offsets are seconds after sampleDate. With Later, each value is multiplied by 1000000000, so
    // date(60) gives (sampleDate + 60) * 1000000000; with Ios6 it gives sampleDate + 60.
    const auto date = [later](int offset) {
        const qint64 seconds = sampleDate + offset;
        return QString::number(later ? seconds * 1000000000LL : seconds);
    };
    QStringList sql;
    // Handle 1 has an empty country rather than NULL, handle 2 has a NULL country and mixed case,
    // handle 3 stores a formatted US number with a different uncanonicalized_id, and handle 4 is
    // in no chat.
    sql << "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
           "(1, '13812345678', '', 'SMS', '13812345678'), "
           "(2, 'Friend@Example.COM', NULL, 'iMessage', NULL), "
           "(3, '(212) 555-0123', 'us', 'iMessage', '2125550123'), "
           "(4, '10086', '', 'SMS', NULL);";
    // %1 adds the group_id column, %2 its NULL value for chats 1 and 3, and %3 'GROUP-ID-2' for
    // chat 2. With Ios6 all three are empty, so the column list and every row keep the same
    // length. Chat 3 is the only archived one.
    sql << QString("INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, "
                   "room_name, account_login, is_archived, last_addressed_handle, display_name%1) VALUES "
                   "(1, 'SMS;-;+8613812345678', 45, 3, 'A1B2C3D4-0000-0000-0000-000000000001', '+8613812345678', "
                   "'SMS', NULL, 'E:', 0, NULL, NULL%2), "
                   "(2, 'iMessage;+;chat123456789012345678', 43, 3, NULL, 'chat123456789012345678', 'iMessage', "
                   "'chat123456789012345678', 'E:friend@example.com', 0, '+12125550123', 'Trip'%3), "
                   "(3, 'SMS;-;10010', 45, 3, NULL, '10010', 'SMS', NULL, 'E:', 1, NULL, NULL%2);")
               .arg(later ? QLatin1String(", group_id") : QLatin1String(""),
                    later ? QLatin1String(", NULL") : QLatin1String(""),
                    later ? QLatin1String(", 'GROUP-ID-2'") : QLatin1String(""));
    // Handle 4 appears in no chat_handle_join row, so message 6 is tied to chat 1 only by
    // chat_message_join.
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 2), (2, 3);";

    const QString laterColumns = later ? ", item_type, other_handle, group_title" : "";
    // The title is pasted as SQL text, so passing "NULL" stores SQL NULL. laterValues(0, 0,
    // "NULL") gives ", 0, 0, NULL" for Later and an empty string for Ios6.
    const auto laterValues = [later](int itemType, int otherHandle, const char *title) {
        return later ? QString(", %1, %2, %3").arg(QString::number(itemType), QString::number(otherHandle),
                                                   QLatin1String(title))
                     : QString();
    };
    // The value columns are ROWID, guid, text, handle_id, service, account, account_guid, country,
    // date, date_read, date_delivered, is_from_me, is_read, is_sent, is_delivered, is_finished,
    // cache_has_attachments. %1 adds the later columns or nothing.
    const QString messageInsert =
        "INSERT INTO message (ROWID, guid, text, handle_id, service, account, account_guid, country, date, "
        "date_read, date_delivered, is_from_me, is_read, is_sent, is_delivered, is_finished, cache_has_attachments%1) VALUES ";
    // Message 2's text is one U+FFFC (char(65532)) and a caption for its one attachment, and
    // message 4's text is two U+FFFC for its two attachments. Only these two set
    // cache_has_attachments. Only message 2 is from me.
    sql << messageInsert.arg(laterColumns) +
               QString("(1, 'M1', 'Hello', 1, 'SMS', 'e:', '', NULL, %1, %2, 0, 0, 1, 0, 1, 1, 0%3), ")
                   .arg(date(0), date(5), laterValues(0, 0, "NULL")) +
               QString("(2, 'M2', char(65532) || ' Look', 1, 'SMS', 'e:', '', 'cn', %1, 0, %2, 1, 1, 1, 1, 1, 1%3), ")
                   .arg(date(60), date(61), laterValues(0, 0, "NULL")) +
               QString("(3, 'M3', 'Hi all', 2, 'iMessage', 'e:me@example.com', 'ACC', '', %1, 0, 0, 0, 1, 0, 1, 1, 0%2), ")
                   .arg(date(100), laterValues(0, 0, "NULL")) +
               QString("(4, 'M4', char(65532) || char(65532), 3, 'iMessage', 'e:me@example.com', 'ACC', NULL, %1, "
                       "0, 0, 0, 1, 0, 1, 1, 1%2), ")
                   .arg(date(200), laterValues(0, 0, "NULL")) +
               QString("(5, 'M5', 'Not in any chat', 1, 'SMS', 'e:', '', NULL, %1, 0, 0, 0, 0, 0, 1, 1, 0%2), ")
                   .arg(date(250), laterValues(0, 0, "NULL")) +
               QString("(6, 'M6', 'From short code', 4, 'SMS', 'e:', '', NULL, %1, 0, 0, 0, 0, 0, 1, 1, 0%2);")
                   .arg(date(300), laterValues(0, 0, "NULL"));
    // Message 5 is left out of every chat. The comment above expects it to be read into chat 1
    // through its handle.
    sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (1, 2), (2, 3), (2, 4), (1, 6);";

    // These are the columns of the first attachment insert. Later adds transfer_name and
    // total_bytes, and laterAttachment supplies their values.
    QString attachmentColumns = "ROWID, guid, created_date, start_date, filename, uti, mime_type, transfer_state, is_outgoing";
    if (later)
        attachmentColumns += ", transfer_name, total_bytes";
    const auto laterAttachment = [later](const char *name, int bytes) {
        return later ? QString(", '%1', %2").arg(QLatin1String(name), QString::number(bytes)) : QString();
    };
    // A1 uses a ~ path, A2 an absolute /var/mobile path with a | in its name (its transfer_name
    // "ab.jpg" lacks it), and A3 a ~ path whose .. segments lead out of the home folder.
    sql << QString("INSERT INTO attachment (%1) VALUES ").arg(attachmentColumns) +
               QString("(1, 'A1', %1, 0, '~/Library/SMS/Attachments/ab/01/IMG_0001.JPG', 'public.jpeg', "
                       "'image/jpeg', 5, 1%2), ")
                   .arg(date(60), laterAttachment("IMG_0001.JPG", 1024)) +
               QString("(2, 'A2', %1, 0, '/var/mobile/Library/SMS/Attachments/cd/02/a|b.jpg', 'public.jpeg', "
                       "'image/jpeg', 5, 0%2), ")
                   .arg(date(200), laterAttachment("ab.jpg", 2048)) +
               QString("(3, 'A3', %1, 0, '~/../../../etc/passwd', 'public.data', 'text/plain', 5, 0%2);")
                   .arg(date(200), laterAttachment("passwd", 10));
    // Message 4 owns two attachments, so a reader must keep both, in the order the join lists
    // them.
    sql << "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (2, 1), (4, 2), (4, 3);";

    if (later) {
        // These rows spell out the later columns literally: item_type, other_handle, group_title.
        // That matches messageInsert.arg(laterColumns) only because this branch runs just for
        // Later.
        sql << messageInsert.arg(laterColumns) +
                   QString("(7, 'M7', '', 2, 'iMessage', 'e:', '', NULL, %1, 0, 0, 0, 1, 0, 1, 1, 1, 4, 3, NULL), ")
                       .arg(date(400)) +
                   QString("(8, 'M8', '', 2, 'iMessage', 'e:', '', NULL, %1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 3, NULL);")
                       .arg(date(500));
        sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (2, 7), (2, 8);";
        // A4 reuses attachmentColumns, which includes transfer_name and total_bytes here because
        // later is true.
        sql << QString("INSERT INTO attachment (%1) VALUES (4, 'A4', %2, 0, '~/Library/SMS/Attachments/ef/03/loc.vcf', "
                       "'public.vcard', 'text/x-vlocation', 5, 0, 'loc.vcf', 300);")
                   .arg(attachmentColumns, date(400));
        sql << "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (7, 4);";
    }
    return sql.join('\n');
}

QString leftParticipantSql(Layout layout)
{
    const bool later = layout == Later;
    // The date unit matches sampleRowsSql: seconds for Ios6 and nanoseconds for Later.
    const qint64 unit = later ? 1000000000LL : 1;
    const auto date = [unit](int offset) { return QString::number((sampleDate + offset) * unit); };
    QStringList sql;
    sql << schemaSql(layout);
    // The handle ROWIDs are 1, 2 and 5. Handle 5 is in no chat_handle_join row, which makes it the
    // participant who left.
    sql << "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
           "(1, '13812345678', '', 'iMessage', NULL), (2, 'friend@example.com', NULL, 'iMessage', NULL), "
           "(5, '(212) 555-0123', 'us', 'iMessage', '2125550123');";
    // Chat 2 is one-to-one with handle 5, but it gets no chat_handle_join row, so its only link to
    // a handle is through its messages.
    sql << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, room_name, account_login) "
           "VALUES (1, 'iMessage;+;chat900', 43, 3, 'chat900', 'iMessage', 'chat900', 'E:'), "
           "(2, 'iMessage;-;+12125550123', 45, 3, '+12125550123', 'iMessage', NULL, 'E:');";
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (1, 2);";
    // Message 2 is posted into chat 1 by handle 5, which chat 1 no longer lists. Message 4 is from
    // me, yet it still carries handle 5 as its counterpart.
    sql << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me, "
                   "is_finished) VALUES (1, 'L1', 'from one', 1, 'iMessage', 'e:', %1, 0, 1), "
                   "(2, 'L2', 'from the one who left', 5, 'iMessage', 'e:', %2, 0, 1), "
                   "(3, 'L3', 'alone', 5, 'iMessage', 'e:', %3, 0, 1), "
                   "(4, 'L4', 'sent to the one who left', 5, 'iMessage', 'e:', %4, 1, 1);")
               .arg(date(0), date(10), date(20), date(30));
    sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (1, 2), (2, 3), (2, 4);";
    if (later) {
        // Message 5 is a membership event (item_type 1, group_action_type 1) whose other_handle 5
        // names the handle that left.
        sql << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me, "
                       "is_finished, item_type, other_handle, group_action_type) VALUES "
                       "(5, 'L5', NULL, 1, 'iMessage', 'e:', %1, 0, 1, 1, 5, 1);")
                   .arg(date(40));
        sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 5);";
    }
    return sql.join('\n');
}

QString groupListingOneSql(Layout layout)
{
    const bool later = layout == Later;
    const qint64 unit = later ? 1000000000LL : 1;
    // Dates follow the same unit rule as leftParticipantSql.
    const auto date = [unit](int offset) { return QString::number((sampleDate + offset) * unit); };
    QStringList sql;
    sql << schemaSql(layout);
    // Handle 5 is stored formatted as '(212) 555-0123', and handle 6 in international form with a
    // NULL country.
    sql << "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
           "(1, 'friend@example.com', NULL, 'iMessage', NULL), "
           "(5, '(212) 555-0123', 'us', 'iMessage', '2125550123'), (6, '+8613812345678', NULL, 'iMessage', NULL);";
    sql << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, room_name, account_login) "
           "VALUES (1, 'iMessage;+;chat901', 43, 3, 'chat901', 'iMessage', 'chat901', 'E:'), "
           "(2, 'iMessage;-;+8613812345678', 45, 3, '+8613812345678', 'iMessage', NULL, 'E:');";
    // Chat 1 lists only handle 1, although handle 5 also sends into it. Chat 2 has no listed
    // handle at all.
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1);";
    // Message 3 has handle_id 0 and is from me, so it names no recipient; messages 5 and 6 share
    // handle 6 in both directions.
    sql << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me, "
                   "is_finished) VALUES (1, 'G1', 'from the friend', 1, 'iMessage', 'e:', %1, 0, 1), "
                   "(2, 'G2', 'from Ann', 5, 'iMessage', 'e:', %2, 0, 1), "
                   "(3, 'G3', 'sent to the group', 0, 'iMessage', 'e:', %3, 1, 1), "
                   "(4, 'G4', 'Ann again', 5, 'iMessage', 'e:', %4, 0, 1), "
                   "(5, 'G5', 'from Li', 6, 'iMessage', 'e:', %5, 0, 1), "
                   "(6, 'G6', 'sent to Li', 6, 'iMessage', 'e:', %6, 1, 1);")
               .arg(date(0), date(10), date(20), date(30), date(40), date(50));
    sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (1, 2), (1, 3), (1, 4), (2, 5), (2, 6);";
    if (later) {
        // Message 7 is another non-text item (item_type 3) with other_handle 0 and
        // group_action_type 0.
        sql << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me, "
                       "is_finished, item_type, other_handle, group_action_type) VALUES "
                       "(7, 'G7', NULL, 5, 'iMessage', 'e:', %1, 0, 1, 3, 0, 0);")
                   .arg(date(60));
        sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 7);";
    }
    return sql.join('\n');
}

QString createSample(const QString &sourceFolder, Layout layout)
{
    const QString path = smsDbPath(sourceFolder);
    // The schema and the sample rows are joined by a newline and written in one createDatabase
    // call, so the file is new and complete before any test opens it.
    createDatabase(path, schemaSql(layout) + '\n' + sampleRowsSql(layout));
    return path;
}

QList<BodyOnlyMessage> bodyOnlyMessages()
{
    const int d = sampleDate;
    // The row number is padded to 12 decimal digits, so rowid 30 gives
    // "B0D10000-0000-0000-0000-000000000030".
    const auto guid = [](int n) { return QString("B0D10000-0000-0000-0000-%1").arg(n, 12, 10, QChar('0')); };
    const auto message = [&guid](qint64 rowid, const QString &text, const QByteArray &body, qint64 handle,
                                 qint64 chat, int date) {
        return BodyOnlyMessage{rowid, guid(int(rowid)), text, body, handle, chat, date};
    };
    // The trailing two spaces are part of the expected text. The body declares 157 through
    // streamtypedBodyDeclaring instead of being built with streamtypedBody like the others.
    const QByteArray parsing("This is parsing  ");
    return {
        message(30, "Noter test", streamtypedBody("Noter test"), 1, 1, d + 1000),
        message(31, "https://example.com/noter", streamtypedBody("https://example.com/noter"), 1, 1, d + 1000),
        message(32, "Test 3", streamtypedBody("Test 3"), 1, 1, d + 2000),
        message(33, "One, two and three", streamtypedBody("One, two and three"), 3, 2, d + 2000),
        message(34, QString::fromLatin1(parsing), streamtypedBodyDeclaring(parsing, 157), 1, 1, d + 3000),
    };
}

QString bodyOnlyRowsSql(Layout layout)
{
    // bodyOnlyRowsSql has no schema in it, so it must run after schemaSql of the same layout.
    const qint64 unit = layout == Later ? 1000000000LL : 1;
    QStringList rows, joins;
    for (const BodyOnlyMessage &m : bodyOnlyMessages()) {
        // Handle 3 is an iMessage address; the others are SMS ones.
        rows << QString("(%1, '%2', NULL, X'%3', %4, '%5', 'e:', %6, 0, 1)")
                    .arg(QString::number(m.rowid), m.guid, QString::fromLatin1(m.body.toHex()),
                         QString::number(m.handle), m.handle == 3 ? QLatin1String("iMessage") : QLatin1String("SMS"),
                         QString::number(m.date * unit));
        // Each message gets one chat_message_join row: messages 30 to 32 and 34 go into chat 1,
        // and 33 into chat 2.
        joins << QString("(%1, %2)").arg(QString::number(m.chat), QString::number(m.rowid));
    }
    return "INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, service, account, date, is_from_me, "
           "is_finished) VALUES " + rows.join(", ") + ";\nINSERT INTO chat_message_join (chat_id, message_id) VALUES "
           + joins.join(", ") + ";";
}

void createSampleAddressBook(const QString &sourceFolder)
{
    // The address book lives under the AddressBook folder of the source. createDatabase makes that
    // folder, then creates the two tables and fills them in one exec.
    const QString path = QDir(addressBookDir(sourceFolder)).absoluteFilePath("AddressBook.sqlitedb");
    // Ann's Middle name is a single space rather than NULL. The multi-value phone numbers are
    // stored with spaces, parentheses and a + prefix, and the handles store the same digits in
    // other forms.
    createDatabase(path,
                   "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, "
                   "Middle TEXT);"
                   "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
                   "identifier INTEGER, label INTEGER, value TEXT);"
                   "INSERT INTO ABPerson (ROWID, First, Last, Middle) VALUES (1, 'Lei', 'Li', NULL), "
                   "(2, 'Ann', 'Smith', ' ');"
                   "INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 3, '138 1234 5678'), "
                   "(1, 4, 'lei@example.com'), (2, 3, '+1 (212) 555-0123');");
}

} // namespace Ios6Fixture

namespace Ios6Fixture {

namespace {

// Sentences the texts repeat, cut to their lengths.
const char *const arabic = "مرحبا يا أحمد، كيف حالك اليوم؟ أتمنى أن تكون بخير. سأراك غدا في المكتب إن شاء الله، "
                           "ولا تنس الأوراق. ";
const char *const arabicMixed = "اتصل بي على الرقم 0501234567 بخصوص جهاز iPhone الجديد، سعره 3500 ريال وموعد "
                                "التسليم 12/05. ";
const char *const hebrew = "שלום דני, מה שלומך היום? אני מקווה שהכל בסדר. נתראה מחר במשרד בשעה 10, אל תשכח את "
                           "המסמכים. ";
const char *const hebrewPointed = "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ. וְהָאָרֶץ הָיְתָה תֹהוּ וָבֹהוּ. ";
const char *const persian = "سلام مریم، می‌خواهم فردا ساعت ۱۰ صبح به دفتر بیایم. لطفاً پرونده‌ها را آماده کن. ";
const char *const latinMixed = "Call me about the new iPhone الجديد, it costs 3500 ريال and the shop is in شارع "
                               "الملك فهد. ";
const char *const arabicFlight = "سأصل غدا الساعة 10:30 صباحا، رحلة EK 203 من Dubai إلى London، المقعد 14A "
                                 "والبوابة B7.";
const char *const latin = "Hello Ahmed, how are you today? I hope you are well. See you tomorrow at the office. ";

// This struct describes one generated message: the sentence repeated and cut to characters, the
// direction the test expects, whether it was sent, and an optional line break.
struct TextRow
{
    const char *name;
    const char *sentence;
    int characters;
    bool rightToLeft;
    bool sent;
    int lineBreakAt; // 0: none
};

// The order of these rows fixes the message ROWIDs, counted from 1, in both rightToLeftTexts and
// createRightToLeftPhone.
const TextRow textRows[] = {
    {"Arabic, 60", arabic, 60, true, false, 0},
    {"Arabic, 300", arabic, 300, true, false, 0},
    {"Arabic, 300, sent", arabic, 300, true, true, 0},
    {"Arabic, 1,500", arabic, 1500, true, false, 0},
    {"Hebrew, 60", hebrew, 60, true, false, 0},
    {"Hebrew, 700, sent", hebrew, 700, true, true, 0},
    {"Hebrew with points, 400", hebrewPointed, 400, true, false, 0},
    {"Persian, 500", persian, 500, true, false, 0},
    {"Arabic with Latin words and digits, 60", arabicMixed, 60, true, false, 0},
    {"Arabic with Latin words, digits and a line break, 800", arabicMixed, 800, true, false, 400},
    {"Arabic with a flight's Latin words and digits, 85", arabicFlight, 85, true, false, 0},
    {"Latin with Arabic words, 300", latinMixed, 300, false, false, 0},
    {"Latin, 300", latin, 300, false, true, 0},
};

// SQL of the first `characters` characters of the sentence repeated (substr
// counts characters), with a line feed after `lineBreakAt` of them.
QString repeatedTextSql(const TextRow &row)
{
    // Single quotes are doubled because the sentence is pasted into an SQL string literal.
    const QString sentence = QString::fromUtf8(row.sentence).replace(QLatin1Char('\''), QLatin1String("''"));
    // hex(zeroblob(n)) is n pairs of "00", and replace turns each pair into one copy of the
    // sentence. The count is rounded up by 2, so a 90-character sentence cut to 300 gets 300/90 +
    // 2 = 5 copies, which is 450 characters.
    const QString repeated = QStringLiteral("replace(hex(zeroblob(%1)), '00', '%2')")
                                 .arg(QString::number(row.characters / sentence.size() + 2), sentence);
    // Without a line break, the text is simply the first characters of the repetition.
    if (row.lineBreakAt == 0)
        return QStringLiteral("substr(%1, 1, %2)").arg(repeated, QString::number(row.characters));
    // With a break, the two substr calls split the same repetition around a line feed. For 800
    // characters breaking at 400, that is substr(1, 400), char(10), then substr(401, 400): 801
    // characters in all.
    return QStringLiteral("substr(%1, 1, %2) || char(10) || substr(%1, %3, %4)")
        .arg(repeated, QString::number(row.lineBreakAt), QString::number(row.lineBreakAt + 1),
             QString::number(row.characters - row.lineBreakAt));
}

} // namespace

QList<RightToLeftText> rightToLeftTexts()
{
    QList<RightToLeftText> texts;
    qint64 rowid = 0;
    for (const TextRow &row : textRows)
        texts << RightToLeftText{++rowid, QString::fromUtf8(row.name), row.characters + (row.lineBreakAt ? 1 : 0),
                                 row.rightToLeft, row.sent};
    return texts;
}

QString createRightToLeftPhone(const QString &sourceFolder)
{
    QStringList sql;
    sql << "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
           "(1, '+966501234567', 'sa', 'SMS', '0501234567');";
    // All messages go into one SMS chat with a single Saudi handle.
    sql << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login) VALUES "
           "(1, 'SMS;-;+966501234567', 45, 3, '+966501234567', 'SMS', 'E:');";
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1);";
    int rowid = 0;
    for (const TextRow &row : textRows) {
        ++rowid;
        // %4 fills both is_from_me and is_sent from row.sent, the guid is "R" plus the ROWID, and
        // each message comes 60 seconds after the previous one.
        sql << QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me, "
                              "is_read, is_sent, is_finished) VALUES (%1, 'R%1', %2, 1, 'SMS', 'e:', %3, %4, 1, %4, 1);")
                   .arg(QString::number(rowid), repeatedTextSql(row), QString::number(sampleDate + 60 * rowid),
                        QString::number(row.sent ? 1 : 0));
        sql << QStringLiteral("INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, %1);").arg(rowid);
    }
    const QString path = smsDbPath(sourceFolder);
    // The schema is always the Ios6 layout here, so dates are in seconds, and the file is created
    // fresh with the schema and rows in one exec.
    createDatabase(path, schemaSql(Ios6) + '\n' + sql.join('\n'));
    return path;
}

void writeDamagedHandlePage(const QString &path, bool damaged, bool deletedOnDamagedPage)
{
    // Deleted messages are made for handles 1, 2 and kHandlePastDamagedPage, and for
    // kHandleOnDamagedPage only when asked, so a test can look for leftovers from a handle whose
    // page is gone.
    QStringList deletedHandles{"1", "2", QString::number(kHandlePastDamagedPage)};
    if (deletedOnDamagedPage)
        deletedHandles << QString::number(kHandleOnDamagedPage);
    QString deleted;
    for (int i = 0; i < deletedHandles.size(); ++i) {
        // The -9000- GUID segment keeps these unique against the live rows' -8000- ones. The join
        // row is inserted right after its message, so last_insert_rowid() is that message's ROWID.
        deleted += QString("INSERT INTO message (guid, text, handle_id, service, date, is_from_me) VALUES "
                           "('0D1D2D3D-0000-4000-9000-%1', 'deleted %2 of handle %3', %3, 'SMS', %4, 0);"
                           "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, last_insert_rowid());")
                       .arg(QString::number(i).rightJustified(12, '0'), QString::number(i), deletedHandles[i],
                            QString::number(410000000 + 60 * i));
    }
    // page_size must be set before the first table exists to take effect, and the small size
    // spreads the 400 generated handles over several leaf pages under an interior root.
    // secure_delete OFF lets the deleted messages' bytes stay in free space instead of being
    // zeroed.
    Ios6Fixture::createDatabase(
        path, "PRAGMA page_size=1024; PRAGMA secure_delete=OFF;\n" + Ios6Fixture::schemaSql(Ios6Fixture::Ios6)
                  + "\nINSERT INTO handle (ROWID, id, country, service) VALUES "
                    "(1, '+4915112345678', 'de', 'SMS'), (2, '+4915187654321', 'de', 'SMS');"
                    "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 402) "
                    "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) "
                    "SELECT i, printf('0151 2000 %04d', i), 'de', 'SMS', printf('01512000%04d', i) FROM n;"
                    "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, room_name) "
                    "VALUES (1, 'SMS;+;chat100200300', 43, 3, 'chat100200300', 'SMS', 'chat100200300');"
                    "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (1, 2);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                    "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                    "SELECT printf('0D1D2D3D-0000-4000-8000-%012d', i), printf('live %d', i), 1 + i % 2, 'SMS', "
                    "400000000 + 60 * i, 0 FROM n;"
                    "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, ROWID FROM message;"
                  + deleted
                  + "DELETE FROM chat_message_join WHERE message_id IN (SELECT ROWID FROM message "
                    "WHERE text LIKE 'deleted %');"
                    "DELETE FROM message WHERE text LIKE 'deleted %';");
    // The page surgery runs only when damaged is true. Otherwise the file keeps a readable handle
    // table.
    if (!damaged)
        return;

    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the damaged fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    sqlite3_stmt *root = nullptr;
    // The handle table's root page number comes from sqlite_master. It is 0 when no row is found,
    // and the check below rejects that value.
    sqlite3_prepare_v2(db, "select rootpage from sqlite_master where name = 'handle'", -1, &root, nullptr);
    const quint32 rootPage = sqlite3_step(root) == SQLITE_ROW ? quint32(sqlite3_column_int(root, 0)) : 0;
    sqlite3_finalize(root);
    // The connection is closed before the file is rewritten, so no SQLite handle holds stale pages
    // of it.
    owner.reset();

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the damaged fixture's file");
    QByteArray bytes = file.readAll();
    const auto u16 = [&bytes](int at) { return int(quint8(bytes[at])) << 8 | quint8(bytes[at + 1]); };
    const auto u32 = [&bytes](int at) {
        return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16
               | quint32(quint8(bytes[at + 2])) << 8 | quint8(bytes[at + 3]);
    };
    // The page size is the big-endian 16-bit value at byte 16 of the file header, where 1 stands
    // for 65536.
    const int pageSize = u16(16) == 1 ? 65536 : u16(16);
    const int at = int(rootPage - 1) * pageSize;
    // Page 1 carries the 100-byte file header before its b-tree header, so only pages from 2 on
    // are used. Type byte 5 marks an interior table page.
    if (rootPage < 2 || bytes.at(at) != 5)
        throw std::runtime_error("the handle table has no interior root");
    // An interior table page's cells: a child's page number, then the
    // largest row id under it as a varint (one or two bytes here).
    quint32 leaf = u32(at + 8);
    // The cell count is at offset 3, and the 2-byte cell pointers start at offset 12, each
    // relative to the page start. The first cell whose key reaches kHandleOnDamagedPage names the
    // child holding that row.
    for (int cell = 0; cell < u16(at + 3); ++cell) {
        const int offset = at + u16(at + 12 + 2 * cell);
        const quint8 first = quint8(bytes[offset + 4]);
        // Only one- or two-byte varints are decoded. For key 300 the bytes are 0x82 0x2c, giving
        // (0x02 << 7) | 0x2c = 256 + 44 = 300.
        const int key = first < 0x80 ? first : (first & 0x7f) << 7 | (quint8(bytes[offset + 5]) & 0x7f);
        if (key >= kHandleOnDamagedPage) {
            leaf = u32(offset);
            break;
        }
    }
    const int leafAt = int(leaf - 1) * pageSize;
    // Type byte 13 marks a table leaf page.
    if (bytes.at(leafAt) != 13)
        throw std::runtime_error("the handle's page is no table leaf");
    // The whole leaf page is overwritten with one filler byte, which is none of SQLite's page type
    // values, so any query reaching that page fails.
    bytes.replace(leafAt, pageSize, QByteArray(pageSize, '\x5a'));
    // The whole file is written back from offset 0, and a short write or failed flush throws
    // rather than leaving a half-damaged fixture.
    if (!file.seek(0) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("cannot write the damaged fixture");
    file.close();

    // The table is malformed to a walk, while the rows of other pages and
    // the participants' join are still read.
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the damaged fixture");
    owner.reset(db);
    // The lambda steps through every row and returns the final code: SQLITE_DONE after a clean
    // walk, or the error that stopped it.
    const auto step = [db](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        sqlite3_finalize(statement);
        return rc;
    };
    // A full scan must hit the damaged page and report SQLITE_CORRUPT. Meanwhile the rowid 402
    // lookup and the join through handles 1 and 2 must finish cleanly, proving the damage covers
    // none of those rows' pages.
    if (step("select rowid, id, country from handle") != SQLITE_CORRUPT
        || step("select id from handle where rowid = 402") != SQLITE_DONE
        || step("select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid")
               != SQLITE_DONE)
        throw std::runtime_error("the handle table is not damaged on one leaf page alone");
}

} // namespace Ios6Fixture

/*
 * Builds iOS 5-style sms.db files for tests. dbPath fixes where a source folder keeps the
 * database, schemaSql produces the CREATE statements, and create writes them to a new file.
 * addSampleRows or buildLeftMembers then insert fixed rows through positional parameters, so rows
 * go only into a file that create has made, with the same withMadrid choice, because the madrid
 * inserts need the madrid tables. The GUIDs and part bytes defined here are the values the rows
 * carry, so tests can compare against them.
 */
#include "ios5fixture.h"

#include "plistnode.h"
#include "sqlite_qt.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

// Tests look these GUIDs up in madrid_attachment and in the attachment info of messages 9 and 11.
// unknownGuid appears only in message 11's info and has no attachment row.
const char *const IOS5Fixture::attachmentGuid1 = "A1B2C3D4-1111-2222-3333-444455556666";
const char *const IOS5Fixture::attachmentGuid2 = "B1B2C3D4-1111-2222-3333-444455556666";
const char *const IOS5Fixture::unknownGuid = "F0F0F0F0-0000-0000-0000-000000000000";
// The length is passed so each array holds exactly its bytes. Here that is the 4 escaped bytes
// plus the 10 of " jpeg part", giving 14. The PNG bytes below are the 8 escaped or control bytes
// plus the 9 of " png part", giving 17.
const QByteArray IOS5Fixture::imagePartBytes("\xff\xd8\xff\xe0 jpeg part", 14);
const QByteArray IOS5Fixture::pngPartBytes("\x89PNG\r\n\x1a\n png part", 17);

namespace {
// A third attachment whose phone path climbs out of the phone's tree.
const char *const escapingGuid = "C1C2C3C4-1111-2222-3333-444455556666";
}

QString IOS5Fixture::dbPath(const QString &sourceFolder)
{
    // The path is resolved against the source folder, so a relative folder still yields an
    // absolute path. Ios6Fixture::smsDbPath uses the same relative location.
    return QDir(sourceFolder).absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

// %1 and %2 are filled as a pair so madrid_account_guid appears exactly once. With phoneOrder
// true, %1 becomes " madrid_account_guid TEXT," and %2 is empty, giving "madrid_account TEXT,
// madrid_account_guid TEXT, madrid_flags ...". With false, %1 is empty and %2 appends ",
// madrid_account_guid TEXT" after madrid_date_delivered.
QString IOS5Fixture::schemaSql(bool withMadrid, bool phoneOrder)
{
    // A database that the phone created lists madrid_account_guid after
    // madrid_account; one that an update upgraded has it last.
    QString sql = QString(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,"
        " flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER,"
        " height INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB,"
        " recipients BLOB, read INTEGER, madrid_attributedBody BLOB, madrid_handle TEXT,"
        " madrid_version INTEGER, madrid_guid TEXT, madrid_type INTEGER, madrid_roomname TEXT,"
        " madrid_service TEXT, madrid_account TEXT,%1 madrid_flags INTEGER, madrid_attachmentInfo BLOB,"
        " madrid_url TEXT, madrid_error INTEGER, is_madrid INTEGER, madrid_date_read INTEGER,"
        " madrid_date_delivered INTEGER%2);")
        .arg(phoneOrder ? " madrid_account_guid TEXT," : "", phoneOrder ? "" : ", madrid_account_guid TEXT");
    // The SMS and MMS tables and their two indexes are always created. The statements are only
    // separated by their semicolons, so create runs the whole text in one multi-statement exec.
    sql +=
        "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER,"
        " newest_message INTEGER, unread_count INTEGER, hash INTEGER);"
        "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER,"
        " address TEXT, country TEXT);"
        "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, data BLOB,"
        " part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER, version INTEGER,"
        " flags INTEGER, content_id TEXT, content_loc TEXT, headers BLOB);"
        "CREATE INDEX message_group_index ON message(group_id, ROWID);"
        "CREATE INDEX pieces_message_index ON msg_pieces(message_id);";
    // Leaving these two tables out is what makes addSampleRows(path, false) necessary: its madrid
    // inserts would fail against the missing tables.
    if (withMadrid) {
        sql += "CREATE TABLE madrid_chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, state INTEGER,"
               " account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, guid TEXT,"
               " room_name TEXT, account_login TEXT, participants BLOB, last_addressed_handle TEXT,"
               " display_name TEXT, group_id TEXT);"
               "CREATE TABLE madrid_attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT,"
               " attachment_guid TEXT UNIQUE, created_date INTEGER, start_date INTEGER, filename TEXT,"
               " uti_type TEXT, mime_type TEXT, transfer_state INTEGER, is_incoming INTEGER,"
               " message_id INTEGER);";
    }
    return sql;
}

void IOS5Fixture::create(const QString &path, bool withMadrid, bool phoneOrder)
{
    // Parent folders are made first, because opening a database file does not create the folders
    // above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Sqlite3DB db;
    db.openThrow(path, 6);
    QString error;
    // exec signals failure by a nonzero return and fills error. The text is copied into the
    // exception as UTF-8 so it outlives the temporary QString.
    if (db.exec(schemaSql(withMadrid, phoneOrder), error) != 0)
        throw std::runtime_error(("IOS5Fixture::create, " + error).toUtf8().constData());
}

// Each call opens its own connection and runs a single statement. The values bind positionally in
// list order, so they must match the ? placeholders one for one.
void IOS5Fixture::exec(const QString &path, const QString &sql, const QVariantList &values)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    Sqlite3Sql statement(sql);
    for (const QVariant &value : values)
        statement.addParam(value);
    db.executeThrow(statement);
}

// Each address becomes a string node in a property-list array. binary true returns the binary
// plist bytes, and false returns the XML text encoded as UTF-8; madrid_chat rows 1 and 2 use one
// form each.
QByteArray IOS5Fixture::participantsBlob(const QStringList &addresses, bool binary)
{
    PlistNode array = PlistNode::newArray();
    for (const QString &address : addresses)
        array.arrayAppend(PlistNode(address));
    return binary ? array.toBinary() : array.toXml().toUtf8();
}

// The sample, by table (dates of SMS rows in Unix time, of madrid rows in
// seconds since 2001; mcc 460 normalises 138... numbers to +86138...):
//
// msg_group  1  one-to-one with member 1                newest 2, hash 12345
//            2  members 2, 3, 4 (same number as 2), 5   newest 5, hash -77
//            3  member 6, the MMS chat                 newest 13, hash 33
//            4  no members                             newest 7, hash -5
//            5  member 7; newest names no row          not read
// message    1,2 SMS in/out in group 1; 3 in, 4 mine, 5 from a stranger in
//            group 2; 6 MMS (parts smil, jpeg, TEXT/PLAIN "Hi", png);
//            7 in group 4; 8 in group 5; 13 MMS of mine (empty gif, jpeg
//            without suffix)
//            9, 10 iMessage with +8613800000010 (9 received with attachment
//            1; 10 sent, handle not normalised); 11 in room chat...42 from
//            friend@Example.com naming attachments 1, 2, 1 and an unknown
//            GUID; 12 in the room, naming the escaping attachment
// madrid_chat 1 +8613800000010 (binary participants, one)
//            2 chat000000000000000042 (XML participants, two)
//            3 nobody@example.com (participants blob that is no plist)
void IOS5Fixture::addSampleRows(const QString &path, bool withMadrid)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    // The binding is the same as in exec, but on this one connection, so every insert shares the
    // transaction opened below. A failing insert throws before commitTran, leaving nothing
    // committed.
    auto run = [&db](const QString &sql, const QVariantList &values) {
        Sqlite3Sql statement(sql);
        for (const QVariant &value : values)
            statement.addParam(value);
        db.executeThrow(statement);
    };
    const QVariant null;
    db.beginTran();

    const QString group = "INSERT INTO msg_group (ROWID, type, newest_message, unread_count, hash) VALUES (?,0,?,0,?)";
    run(group, {1, 2, 12345});
    run(group, {2, 5, -77});
    run(group, {3, 13, 33});
    run(group, {4, 7, -5});
    // Group 5's newest_message 999 names no message row. Piece 8 below also points at message 999,
    // so both reference the same absent row.
    run(group, {5, 999, 1});

    const QString member = "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (?,?,?,?)";
    // Addresses come in mixed forms (spaces, dashes, +86), so normalisation has to merge member 4
    // with member 2. Member 5 has an empty country.
    run(member, {1, 1, "138 0000 0001", "cn"});
    run(member, {2, 2, "13800000002", "cn"});
    run(member, {3, 2, "+86 138-0000-0003", "cn"});
    run(member, {4, 2, "138 0000 0002", "cn"});
    run(member, {5, 2, "13800000005", ""});
    run(member, {6, 3, "13800000006", "cn"});
    run(member, {7, 5, "13800000007", "cn"});

    // The ten parameters bind as ROWID, address, date, text, flags, svc_center, group_id, UIFlags,
    // subject, country; the remaining columns are fixed in the SQL. The rows the comment above
    // calls mine (2, 4, 13) carry flags 3 and UIFlags 4, and the incoming ones carry flags 2 and
    // UIFlags 0.
    const QString sms = "INSERT INTO message (ROWID, address, date, text, flags, replace, svc_center, group_id,"
                        " association_id, height, UIFlags, version, subject, country, read, is_madrid)"
                        " VALUES (?,?,?,?,?,0,?,?,0,0,?,0,?,?,1,0)";
    // Each SMS comes 60 seconds after the previous one, from smsDate1 for row 1 to smsDate1 + 480
    // for row 13. ROWIDs 9 to 12 stay free for the madrid messages.
    const qint64 d = smsDate1;
    run(sms, {1, "13800000001", d, "Hello", 2, "+8613800100500", 1, 0, null, "cn"});
    run(sms, {2, "13800000001", d + 60, "Hi back", 3, null, 1, 4, null, "cn"});
    run(sms, {3, "13800000002", d + 120, "group hello", 2, null, 2, 0, "Re: plans", "cn"});
    run(sms, {4, "13800000002", d + 180, "group reply", 3, null, 2, 4, null, "cn"});
    run(sms, {5, "13800000009", d + 240, "stranger", 2, null, 2, 0, null, "cn"});
    // MMS rows 6 and 13 have NULL text, so their content is found only in msg_pieces.
    run(sms, {6, "13800000006", d + 300, null, 2, null, 3, 0, null, "cn"});
    // Message 7 has an empty address and an empty country, and group 4 has no members, so nothing
    // else names a sender.
    run(sms, {7, "", d + 360, "orphan group", 2, null, 4, 0, null, ""});
    run(sms, {8, "13800000007", d + 420, "lost group", 2, null, 5, 0, null, "cn"});
    run(sms, {13, "13800000006", d + 480, null, 3, null, 3, 4, null, "cn"});

    // The parameters are ROWID, message_id, data, part_id, content_type, content_id, content_loc.
    // Piece ROWID 5 is skipped, and part_id restarts at 0 within each message.
    const QString piece = "INSERT INTO msg_pieces (ROWID, message_id, data, part_id, preview_part, content_type,"
                          " height, version, flags, content_id, content_loc) VALUES (?,?,?,?,0,?,0,0,0,?,?)";
    run(piece, {1, 6, QByteArray("<smil/>"), 0, "application/smil", "<smil>", "smil.xml"});
    run(piece, {2, 6, imagePartBytes, 1, "image/jpeg", "<image000>", "image000.jpg"});
    run(piece, {3, 6, QByteArray("Hi"), 2, "TEXT/PLAIN", "<text000>", "text000.txt"});
    run(piece, {4, 6, pngPartBytes, 3, "image/png", "<image001>", "image001.png"});
    // Message 13's parts carry the edge cases: an empty data blob and a content_loc without a file
    // suffix.
    run(piece, {6, 13, QByteArray(""), 0, "image/gif", "<empty>", "empty.gif"});
    run(piece, {7, 13, QByteArray("raw"), 1, "image/jpeg", "<noext>", "noext"});
    run(piece, {8, 999, QByteArray("lost"), 0, "image/jpeg", "<lost>", "lost.jpg"});

    if (withMadrid) {
        // The parameters are ROWID, style, chat_identifier, guid, room_name, participants. Only
        // chat 2 has a room_name; chats 1 and 3 get NULL.
        const QString chat = "INSERT INTO madrid_chat (ROWID, style, state, account_id, chat_identifier,"
                             " service_name, guid, room_name, account_login, participants)"
                             " VALUES (?,?,3,'ACC-1',?,'Madrid',?,?,'me@example.com',?)";
        run(chat, {1, 45, "+8613800000010", "iMessage;-;+8613800000010", null,
                   participantsBlob({"+8613800000010"}, true)});
        run(chat, {2, 43, "chat000000000000000042", "iMessage;+;chat000000000000000042",
                   "chat000000000000000042",
                   participantsBlob({"+8613800000011", "friend@Example.com"}, false)});
        run(chat, {3, 45, "nobody@example.com", "iMessage;-;nobody@example.com", null,
                   QByteArray("not a plist")});

        const QString att = "INSERT INTO madrid_attachment (ROWID, attachment_guid, created_date, start_date,"
                            " filename, uti_type, mime_type, transfer_state, is_incoming, message_id)"
                            " VALUES (?,?,?,?,?,?,?,5,?,?)";
        const qint64 m = madridDate1;
        // The parameters are ROWID, attachment_guid, created and start date (always equal here),
        // filename, uti_type, mime_type, is_incoming, message_id. The filenames cover an absolute
        // /var/mobile path, a ~ path, and one whose .. segments lead out of /var/mobile.
        run(att, {1, attachmentGuid1, m, m, "/var/mobile/Library/SMS/Attachments/ab/cd/x.jpg", "public.jpeg",
                  "image/jpeg", 1, 9});
        run(att, {2, attachmentGuid2, m + 200, m + 200, "~/Library/SMS/Attachments/ef/01/y.png", "public.png",
                  "image/png", 0, 11});
        run(att, {3, escapingGuid, m + 300, m + 300, "/var/mobile/../../../../etc/passwd", "public.text",
                  "text/plain", 1, 12});

        // madrid_attachmentInfo is a serialised dictionary; the GUIDs sit
        // among other bytes, as on the phone.
        auto info = [](const QStringList &guids) {
            // The header bytes are fixed, and each GUID is framed by the same bytes in the order
            // given. A repeated GUID therefore appears twice in the blob. toLatin1 keeps the ASCII
            // GUID characters byte for byte.
            QByteArray bytes("\x04\x0bstreamtyped\x81\xe8\x03");
            for (const QString &guid : guids)
                bytes += "\x84\x01+$" + guid.toLatin1() + "\x86\x92";
            return bytes;
        };
        // The parameters are ROWID, date, text, madrid_attributedBody, madrid_handle, madrid_guid,
        // madrid_roomname, madrid_attachmentInfo, madrid_error, madrid_date_read,
        // madrid_date_delivered. address is always NULL, and madrid_account_guid is placed last,
        // which matches both column orders.
        const QString imsg = "INSERT INTO message (ROWID, address, date, text, flags, replace, group_id, UIFlags,"
                             " version, read, madrid_attributedBody, madrid_handle, madrid_version, madrid_guid,"
                             " madrid_type, madrid_roomname, madrid_service, madrid_account, madrid_flags,"
                             " madrid_attachmentInfo, madrid_error, is_madrid, madrid_date_read,"
                             " madrid_date_delivered, madrid_account_guid)"
                             " VALUES (?,NULL,?,?,0,0,0,0,0,1,?,?,10,?,0,?,'Madrid','e:me@example.com',"
                             "12289,?,?,1,?,?,'ACC-GUID')";
        run(imsg, {9, m, "imsg in", QByteArray("stored-body-9"), "+8613800000010", "M-GUID-9", null,
                   info({attachmentGuid1}), 0, m + 5, 0});
        run(imsg, {10, m + 100, "imsg out", null, "13800000010", "M-GUID-10", null, null, 0, m + 100, m + 101});
        // Message 11's text holds two U+FFFC characters, while its info holds four GUID entries:
        // GUID 1 twice, GUID 2, and one GUID with no attachment row.
        run(imsg, {11, m + 200, QString(QChar(0xFFFC)) + QChar(0xFFFC), QByteArray("stored-body-11"),
                   "friend@Example.com", "M-GUID-11", "chat000000000000000042",
                   info({attachmentGuid1, attachmentGuid2, attachmentGuid1, unknownGuid}), 0, m + 205, null});
        // Message 12 is the only madrid row with a nonzero madrid_error (4), and both its read and
        // delivered dates are 0.
        run(imsg, {12, m + 300, "escaping", null, "+8613800000011", "M-GUID-12", "chat000000000000000042",
                   info({escapingGuid}), 4, 0, 0});
    }
    // commitTran reports failure by returning false rather than throwing, so the result is turned
    // into an exception here.
    if (!db.commitTran())
        throw std::runtime_error("IOS5Fixture::addSampleRows, commit failed.");
}

// create runs with its default phoneOrder false, so the sample always has the upgraded column
// order.
QString IOS5Fixture::buildSample(const QString &sourceFolder, bool withMadrid)
{
    const QString path = dbPath(sourceFolder);
    create(path, withMadrid);
    addSampleRows(path, withMadrid);
    return path;
}

// create's defaults include the madrid tables, which the madrid_chat insert below needs. Unlike
// addSampleRows, no transaction is opened, so each insert commits on its own.
QString IOS5Fixture::buildLeftMembers(const QString &sourceFolder)
{
    const QString path = dbPath(sourceFolder);
    create(path);
    Sqlite3DB db;
    db.openThrow(path, 2);
    auto run = [&db](const QString &sql, const QVariantList &values) {
        Sqlite3Sql statement(sql);
        for (const QVariant &value : values)
            statement.addParam(value);
        db.executeThrow(statement);
    };
    const QString group = "INSERT INTO msg_group (ROWID, type, newest_message, unread_count, hash) VALUES (?,0,?,0,?)";
    // Each group's newest_message is the last message inserted into it: 3 for group 1 and 5 for
    // group 2.
    run(group, {1, 3, 101});
    run(group, {2, 5, 102});
    const QString member = "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (?,?,?,?)";
    // Member ROWID 2 is skipped. 13800000002, the one who left, appears only as message 2's spaced
    // address.
    run(member, {1, 1, "13800000001", "cn"});
    run(member, {3, 1, "13800000003", "cn"});

    const QString sms = "INSERT INTO message (ROWID, address, date, text, flags, replace, group_id, UIFlags, version,"
                        " country, read, is_madrid) VALUES (?,?,?,?,?,0,?,0,0,'cn',1,0)";
    const qint64 d = smsDate1;
    run(sms, {1, "13800000001", d, "from a member", 2, 1});
    run(sms, {2, "138 0000 0002", d + 60, "from one who left", 2, 1});
    run(sms, {3, "13800000001", d + 120, "mine in the group", 3, 1});
    // Group 2 has no group_member rows, so messages 4 and 5 tie to 13800000004 only through their
    // address column.
    run(sms, {4, "13800000004", d + 180, "from the one who left the chat", 2, 2});
    run(sms, {5, "13800000004", d + 240, "mine to the one who left the chat", 3, 2});

    // participantsBlob is called with its default binary form, and the room's guid and room_name
    // are written literally in the SQL.
    run("INSERT INTO madrid_chat (ROWID, style, state, account_id, chat_identifier, service_name, guid, room_name,"
        " account_login, participants) VALUES (1,43,3,'ACC-1','chat000000000000000077','Madrid',"
        "'iMessage;+;chat000000000000000077','chat000000000000000077','me@example.com',?)",
        {participantsBlob({"+8613800000011", "friend@example.com"})});
    // The parameters are ROWID, date, text, madrid_handle, madrid_guid, madrid_date_read.
    // madrid_roomname is fixed to the room above, so both messages belong to it.
    const QString imsg = "INSERT INTO message (ROWID, address, date, text, flags, replace, group_id, UIFlags, version,"
                         " read, madrid_handle, madrid_version, madrid_guid, madrid_type, madrid_roomname,"
                         " madrid_service, madrid_account, madrid_flags, madrid_error, is_madrid, madrid_date_read,"
                         " madrid_date_delivered, madrid_account_guid) VALUES (?,NULL,?,?,0,0,0,0,0,1,?,10,?,0,"
                         "'chat000000000000000077','Madrid','e:me@example.com',12289,0,1,?,0,'ACC-GUID')";
    const qint64 m = madridDate1;
    // Message 6's handle is written with +86 and spaces, so it equals +8613800000012 only after
    // normalisation, and that number is not in the participants blob.
    run(imsg, {6, m, "imessage from one who left", "+86 138 0000 0012", "M-GUID-6", m + 5});
    run(imsg, {7, m + 60, "imessage from a participant", "+8613800000011", "M-GUID-7", m + 65});
    return path;
}

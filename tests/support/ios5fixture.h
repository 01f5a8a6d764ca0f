#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Builds phone message databases in the iOS 5 layout from SQL: SMS and MMS in
// message, msg_group, group_member and msg_pieces, iMessage in the "madrid"
// columns of message and in madrid_chat and madrid_attachment. Every function
// throws std::runtime_error when SQLite refuses.
class IOS5Fixture
{
public:
    // The database inside a source folder: file-relay/var/mobile/Library/SMS/sms.db.
    static QString dbPath(const QString &sourceFolder);

    // CREATE statements of the layout; withMadrid false leaves out madrid_chat
    // and madrid_attachment (the message table keeps its madrid columns).
    // phoneOrder: the message columns in the order of a database the phone
    // created (madrid_account_guid after madrid_account), not of an upgraded one.
    static QString schemaSql(bool withMadrid = true, bool phoneOrder = false);
    // Creates the file and its folders with the schema.
    static void create(const QString &path, bool withMadrid = true, bool phoneOrder = false);
    // Runs one statement, binding the values in order (invalid QVariant = NULL).
    static void exec(const QString &path, const QString &sql, const QVariantList &values = {});

    // The participants blob of madrid_chat: a property-list array of strings.
    static QByteArray participantsBlob(const QStringList &addresses, bool binary = true);

    // Fills a database made by create() with the sample rows described in the
    // .cpp (SMS one-to-one and group chats, an MMS with text and two pictures,
    // iMessage chats with participants and attachments). The madrid rows are
    // left out when the database was made without the madrid tables.
    static void addSampleRows(const QString &path, bool withMadrid = true);
    // create() and addSampleRows() for the database of a source folder; returns its path.
    static QString buildSample(const QString &sourceFolder, bool withMadrid = true);

    // A phone whose chats lost members while their messages stay (for mcc
    // 460): SMS group 1 lists 13800000001 and 13800000003, and holds message 1
    // from the first, 2 from 13800000002 (who left) and 3 of mine; SMS chat 2
    // lost its only member, and holds 4 from 13800000004 and 5 of mine to it;
    // iMessage room chat000000000000000077 lists +8613800000011 and
    // friend@example.com, and holds 6 from +8613800000012 (who left) and 7
    // from +8613800000011. Returns the database's path.
    static QString buildLeftMembers(const QString &sourceFolder);

    // Facts of the sample rows that tests check against.
    static constexpr qint64 smsDate1 = 1325376000; // 2012-01-01 00:00 UTC, Unix time
    static constexpr qint64 madridDate1 = 350000000; // seconds since 2001-01-01
    static constexpr int mmsMessageId = 6;
    static constexpr int mmsGroupId = 3;
    static const char *const attachmentGuid1;
    static const char *const attachmentGuid2;
    static const char *const unknownGuid;
    static const QByteArray imagePartBytes;
    static const QByteArray pngPartBytes;
};

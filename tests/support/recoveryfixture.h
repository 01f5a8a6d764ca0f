#pragma once

#include <QList>
#include <QString>

// Phone message databases of either schema generation with many one-to-one
// SMS conversations, whose messages are then partly deleted the way a phone
// deletes them: by a connection with secure_delete off, so that the records
// stay in the file for the recovery to find (or on, to zero them). Throws std::runtime_error when
// SQLite refuses.
class RecoveryFixture
{
public:
    struct Options
    {
        int schema = 6; // 5 or 6
        bool laterColumns = false; // iOS 6 only: the later columns, and dates in nanoseconds
        // iOS 6 only, with laterColumns: the columns recent phones added after
        // those (associated_message_guid, balloon_bundle_id, payload_data,
        // destination_caller_id, is_corrupt, ...), as an upgrade appends them.
        bool recentColumns = false;
        // iOS 5 only: the column order of a database the phone created
        // (madrid_account_guid after madrid_account), not of an upgraded one.
        bool phoneOrder = false;
        // iOS 5 only: 0, not NULL, in the SMS rows' integer iMessage columns,
        // as phones write them.
        bool zeroedIMessageColumns = false;
        // iOS 6 only: each message also keeps its text in an attributedBody
        // blob, as recent phones write both.
        bool attributedBodies = false;
        int messages = 200;
        int chats = 20;
        int pageSize = 4096;
        quint32 seed = 1;
        QString countryCode = QStringLiteral("us"); // the handles' and rows' country column
    };

    // One generated message, as inserted.
    struct Message
    {
        qint64 rowid = 0;
        QString guid; // empty for iOS 5 SMS rows, which have none
        QString text;
        int date = 0; // seconds since 2001-01-01, as the readers give it
        QString address; // the other party's number, already in canonical form
        qint64 handleRowid = 0; // iOS 6 handle row id (iOS 5: group_member row id)
        int chat = 0; // chat (iOS 5: msg_group) row id
        bool fromMe = false;
        bool deleted = false;
    };

    // The database of a source folder: file-relay/var/mobile/Library/SMS/sms.db.
    static QString dbPath(const QString &sourceFolder);

    // Creates the database at path (with its folders) and fills it.
    static QList<Message> generate(const QString &path, const Options &options);

    // Deletes the given share (0 to 1) of the messages, chosen at random with
    // the seed, and marks them deleted in the list. Returns how many went.
    // secureDelete: SQLite zeroes what it frees, as many builds do.
    static int deleteShare(const QString &path, QList<Message> &messages, double share, quint32 seed,
                           bool secureDelete = false);
    // Deletes the messages with these row ids and marks them.
    static void deleteMessages(const QString &path, QList<Message> &messages, const QList<qint64> &rowids,
                               bool secureDelete = false);
    // iOS 6: deletes whole conversations, in the given order: each chat's
    // messages, its join rows, the chat and its handle (chat n has handle n).
    static void deleteConversations(const QString &path, QList<Message> &messages, const QList<qint64> &chats);
    // Fills every page on the free-list (trunks aside) with the pattern
    // repeated; returns how many pages it filled.
    static int patternFreePages(const QString &path, const QByteArray &pattern);
};

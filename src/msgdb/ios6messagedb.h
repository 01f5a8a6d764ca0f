#pragma once

#include <QBitArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <initializer_list>
#include <memory>

#include "absiosmessagedb.h"
#include "countrylibdb.h"
#include "ioscontactsmemdb.h"
#include "jobthread.h"
#include "messagerecycledb.h"
#include "msgdata.h"
#include "sqlite3cursor.h"

class ProgressForm;
class Sqlite3Cursor;
class Sqlite3Sql;
class SqliteRow;

// A value of a message row as IOS6MessageDb binds it: NULL, an integer, a
// text (UTF-8) or a blob.
struct BoundValue
{
    enum Type { Null, Integer, Text, Blob };
    Type type = Null;
    qint64 integer = 0;
    QByteArray bytes;
};
Q_DECLARE_TYPEINFO(BoundValue, Q_MOVABLE_TYPE);

// A message database of the iOS 6-and-later schema under a source folder
// ("file-relay/var/mobile/Library/SMS/sms.db"): a phone's own copy, or the
// program's local database, created from ":res/localmsgdb_ddl.sql" when
// missing. Reads it into the message model with normalised numbers, contact
// names and local attachment paths, and writes records into it, each column
// only where the target table declares it.
// Opening is all or nothing: on any failure the connection is closed, a new
// file is not left half-made and an upgrade is rolled back.
class IOS6MessageDb : public AbsIOSMessageDb
{
public:
    IOS6MessageDb(const QDir &folder, const QString &mcc, bool upgradeSchema);
    ~IOS6MessageDb() override;

    void open() override;
    void chats(MsgDataPtr &data) override;
    void messages(MsgDataPtr &data, qint64 chatId) override;
    int iosVersion() const override { return 6; }

    // Takes effect at the next opening.
    void setDbPath(const QString &path) { m_dbPath = path; }
    QString dbPath() const { return m_dbPath; }
    QDir folder() const { return m_folder; }
    QDir fileRelayDir() const { return m_fileRelayDir; }
    // Where attachment files are looked for: the folder's "file-relay" unless
    // set. A copy of a phone folder's database finds them in the phone folder.
    void setAttachmentRelayDir(const QDir &dir) { m_attachmentRelayDir = dir; }
    MessageRecycleDb *recycleDb() { return &m_recycle; }
    CountryLibDb *countryDb() { return &m_countries; }
    IOSContactsMemDb *contactsDb() { return &m_contacts; }
    // Table name -> CREATE text, as loaded at the last opening.
    const QHash<QString, QString> &tableSql() const { return m_tableSql; }
    // Does not open: false before the first opening.
    bool hasItemTypeColumn() const;
    // Whether a reader since the opening stopped where SQLite found the file
    // damaged: the rows before the damage were read, the rest were not.
    bool readStoppedAtDamage() const { return m_readStoppedAtDamage; }

    // Lookups: the row id, 0 when no row matches.
    qint64 messageIdByGuid(const QString &guid);
    qint64 chatIdByGuid(const QString &guid);
    qint64 attachmentIdByGuid(const _MsgAttachment *attachment);
    qint64 handleIdOf(const _MsgHandle *handle);
    // 0 without a query when the message table has no logic_hash column.
    qint64 messageIdByLogicHash(const _MsgMessage *message);
    // The same for a hash computed already (_MsgMessage::logicHash()).
    qint64 messageIdByLogicHash(const QString &logicHash);
    // Does not open: false before the first opening.
    bool hasLogicHashColumn() const { return m_declaresLogicHash; }
    bool hasChatHandle(qint64 chatId, qint64 handleId);
    // The address of handle row hid, normalised as the readers normalise it;
    // false where no row has that id and where damage stops the lookup (then
    // remembered as readStoppedAtDamage()).
    bool handleAddressOfRow(qint64 hid, QString &address);

    // Join rows; adding an existing pair leaves it once.
    void addChatHandle(qint64 chatId, qint64 handleId);
    void addChatMessage(qint64 chatId, qint64 messageId);
    void addMessageAttachment(qint64 messageId, qint64 attachmentId);
    void setLastAddressedHandle(qint64 chatId, const QString &handle);
    // Raises the chat's _last to date; nothing where the table has no _last.
    void updateChatLast(qint64 chatId, int date);

    // The unit each table keeps its dates in, found as the readers find it: a
    // table with any date value beyond +-10^11 stores nanoseconds, one without
    // such a value seconds.
    struct DateUnits
    {
        bool messageNanoseconds = false;
        bool attachmentNanoseconds = false;
        bool chatNanoseconds = false;
    };
    DateUnits storedDateUnits();
    // The units the writers store dates in. Unless set, the writers take what
    // storedDateUnits() finds before their first row, so that a later phone
    // does not read new messages of a nanosecond file as 2001.
    void setDateUnits(const DateUnits &units);

    // Row writers: insert one record (without looking for an existing row) and
    // return the new row id. Dates are written in the units of the file; a
    // message's text as _MsgMessage::writtenText() gives it.
    qint64 insertHandle(const _MsgHandle *handle);
    qint64 insertMessage(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId, const QString &logicHash);
    qint64 insertMessage(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId, const MsgDigest &logicHash);
    // While set, insertMessage() and addChatMessage() keep their rows and
    // write them several to a statement, at the latest when any other
    // function of this object writes or looks a message up, or at
    // flushMessageWrites(): for a run that writes many messages into a
    // table that the run reads through this object alone, and that gives up
    // its transaction when a write fails. insertMessage() gives the id the
    // row gets. Setting it drops the rows kept.
    void setQueuedMessageWrites(bool on);
    // While set, with queued writes, the rows kept are written by a thread of
    // this object's own while the caller goes on, in the order they came;
    // every other use of the connection waits for them first and throws a
    // failure of theirs. A cursor the caller holds is read before the next
    // message is inserted: its statement is the connection's too, and
    // nothing waits when it steps. Unset, or as the object ends, that
    // thread ends.
    void setWritesInBackground(bool on);
    // Writes the rows kept; before a commit, and before reading the message
    // or chat_message_join table other than through this object.
    void flushMessageWrites();
    qint64 insertAttachment(const _MsgAttachment *attachment);
    // Also gives every participant a handle row and a join row with the chat.
    qint64 insertChat(const _MsgChat *chat);

    // Deleted-row recovery and its merge, defined with the recovery in src/recovery.
    void loadDeletedHandles(ProgressForm *progress);
    void loadDeletedMessages(const QList<_MsgChat *> &chats, ProgressForm *progress);
    bool handleFromRawRow(const SqliteRow &row, _MsgHandle &handle);
    bool messageFromRawRow(const SqliteRow &row, _MsgMessage &message);
    void recycledMessages(const MsgDataPtr &data);

private:
    void openOrCreate();
    void upgrade();
    void loadTableSql();
    bool declares(const QString &table, const QString &text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // The readers' step: the cursor's next row, false after the last and
    // where SQLite finds the file damaged (then remembered); any other
    // failure is thrown.
    bool nextReadableRow(Sqlite3Cursor &cursor);
    // The handle of the cursor's row ("rowid" and the handle columns), read and
    // held by the container once.
    _MsgHandle *readHandle(MsgData *d, const Sqlite3Cursor &cursor);
    // The handle of row hid, from the container or else from the handle table
    // (one that no chat lists, such as a participant who left a group); null
    // for an id of no row.
    _MsgHandle *handleOfRow(MsgData *d, qint64 hid);
    void openContacts();
    // The chat rows not yet in the container.
    void readChatRows(MsgData *d);
    // Each chat's newest message date as _last, for a table without _last.
    void readChatLastDates(MsgData *d, const QSet<qint64> &readBefore);
    // The participants of every chat.
    void readChatHandles(MsgData *d);
    // Where a message query's columns stand, found by name once per statement.
    struct MessagePositions
    {
        explicit MessagePositions(const Sqlite3Cursor &cursor);
        QVector<int> fields; // by MessageColumns::all()
        QVector<Sqlite3TextReuse> lastTexts; // the same
        int rowid;
        int chatId;
        int handleId;
        int service;
        int date;
        int itemType;
    };
    // The message of the cursor's row, read once; its handle and other handle
    // set where the container holds them.
    _MsgMessage *readMessage(MsgData *d, const Sqlite3Cursor &cursor, MessagePositions &at);
    // Sets the message's handle and other handle from their rows, whether or
    // not a chat lists them.
    void linkHandles(MsgData *d, _MsgMessage *message);
    // Live messages that no chat_message_join row puts in a chat (real phones
    // have them, often the newest message). Each goes into the one-to-one chat
    // of its handle, else a made-up chat of that handle, so none is hidden.
    Sqlite3Sql looseMessageSql(const char *columns) const;
    // The chats a loose message may go into, by key, so that each message
    // finds its chat without a walk over every chat.
    struct LooseChatIndex
    {
        // One-to-one chats by their one handle.
        QHash<const _MsgHandle *, _MsgChat *> byHandle;
        // Made-up chats without an address by chat_identifier.
        QHash<QString, _MsgChat *> unaddressedByIdentifier;
    };
    static LooseChatIndex looseChatIndex(const MsgData *d);
    // Adds the chat it makes to the index.
    _MsgChat *chatForLooseMessage(MsgData *d, LooseChatIndex &index, qint64 handleId, const QString &service);
    // Gives every loose message's handle its chat, with the newest date as _last.
    void looseChats(MsgData *d);
    // Which message columns this file takes and the unit of its dates; read
    // once per opening, at the first message written.
    void loadMessageWriteShape();
    void loadMessageIntegerDefaults();
    // Appends the values of the message's row to m_queuedValues, in the
    // order of its columns, and sets a bit in `shape` for each column bound.
    void messageRowValues(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                          const QByteArray &logicHash, quint64 *shape);
    // The row's logic hash given as UTF-8 bytes: empty for the message's own.
    qint64 insertMessageRow(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                            const QByteArray &logicHash);
    // The UTF-8 bytes of a text column's value, converted once for a run of
    // rows with the same value (a service, an account).
    QByteArray columnTextBytes(int column, const QString &value);
    // Writes the rows whose values m_queuedValues holds, all of that shape.
    void writeMessageRows(quint64 shape, int rows);
    void runMessageRows(quint64 shape, int rows, const QVector<BoundValue> &values);
    // Message rows of one shape, the id the last of them gets, and the chat
    // joins kept after them.
    struct KeptRows
    {
        quint64 shape = 0;
        int rows = 0;
        QVector<BoundValue> values;
        qint64 lastId = 0;
        QVector<qint64> joins;
    };
    // Hands the message rows and chat joins kept on to the writer thread,
    // several statements' worth at a time; where there is none, writes them.
    void passOnMessageWrites();
    // Moves the rows and joins kept into m_handedRows.
    void handOverQueuedRows();
    // Writes m_handedRows in the caller's thread.
    void writeHandedRows();
    // Writes the message rows, checking that the last got its id, then the
    // chat joins: in the writer thread or in the caller's.
    void writeKeptRows(const KeptRows &kept);
    void settleWrites(bool rethrow) const override;
    // The insert of that many message rows that bind the columns of that shape.
    const QString &messageInsertText(quint64 shape, int rows);
    const QString &chatJoinInsertText(int rows);
    bool holdsNanosecondDate(const char *table, std::initializer_list<const char *> columns);
    const DateUnits &writtenDateUnits();

    QDir m_folder;
    QDir m_fileRelayDir;
    QDir m_attachmentRelayDir;
    IOSContactsMemDb m_contacts;
    MessageRecycleDb m_recycle;
    CountryLibDb m_countries;
    QHash<QString, QString> m_tableSql;
    // What m_tableSql declares, for the calls made once per message.
    bool m_declaresItemType = false;
    bool m_declaresLogicHash = false;
    bool m_chatDeclaresLast = false;
    bool m_readStoppedAtDamage = false;
    // Handle ids that name no row, asked once per read of the messages.
    QSet<qint64> m_absentHandles;
    QString m_dbPath;
    bool m_upgradeSchema;
    QBitArray m_messageColumnWritten;
    int m_handleIdColumn = -1;
    int m_otherHandleColumn = -1;
    bool m_hasLogicHash = false;
    DateUnits m_dateUnits;
    bool m_dateUnitsKnown = false;
    // The insert's text for each set of columns bound (a bit each, in
    // MessageColumns::all()'s order, and the logic hash's after them) and
    // count of rows.
    QHash<QPair<quint64, int>, QString> m_messageInsertText;
    QHash<int, QString> m_chatJoinInsertText;
    // The message rows and chat joins kept (setQueuedMessageWrites()): the
    // values of m_queuedRows rows of one shape, the id the next row gets
    // (0 before the first row is written), and (chat, message) pairs.
    bool m_queueMessageWrites = false;
    QVector<BoundValue> m_queuedValues;
    quint64 m_queuedShape = 0;
    int m_queuedRows = 0;
    // Rows to a statement, as many as SQLite lets one bind values for.
    int m_messageRowsPerStatement = 1;
    qint64 m_nextMessageId = 0;
    QVector<qint64> m_queuedChatJoins;
    // Writes the rows kept while the caller goes on (setWritesInBackground()).
    std::unique_ptr<JobThread> m_writer;
    // Handed on and not yet given to the writer.
    QVector<KeptRows> m_handedRows;
    // The message columns' integer defaults, as the table declares them.
    QVector<qint64> m_messageIntegerDefault;
    QBitArray m_messageHasIntegerDefault;
    // The columns whose default is NULL.
    QBitArray m_messageDefaultsNull;
    // The columns that a message row of this opening bound: bound in every
    // later row (a bit each, as in the shapes).
    quint64 m_columnsBound = 0;
    // Per text column, the last value converted and its bytes.
    QVector<QPair<QString, QByteArray>> m_lastColumnText;
};

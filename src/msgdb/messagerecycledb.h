#pragma once

#include <QList>
#include <QString>

#include "absdb.h"
#include "msgdata.h"

#include <functional>
#include <memory>

class FileLock;
struct sqlite3_stmt;

// A message read back from the recovery database, with the conversation the
// recovery gave it: its chat identifier and its handle's address (both may be
// empty). The text `handle` hides the message's handle pointer on purpose: a
// stored message has no handle record yet, only the address.
struct RecycledMessage : public _MsgMessage
{
    QString chatIdentifier;
    QString handle;
};

// "recycle.db" at the top of a source folder: every message and handle that
// the deleted-message recovery ever found there. Rows are only added (each
// once, see findHandle and findMessage) or given a number by the user; none is
// ever deleted. The file is created with its whole schema or not at all, and
// an existing file is never removed or rewritten; a file of an earlier
// version is given the two columns it lacks (guid_kept, number_set), its rows
// reading as "not known". A file that is no database or holds no message
// table (damage) is renamed aside, with its journal, and a new one made in
// its place, so that the recovery can store again (setAside() tells where).
//
// Two windows may open one source at once. open() judges, puts aside and
// creates the file under a lock (the hidden lock file beside it) that every
// object on that path takes, and a run that stores (lockForFill) holds the
// same lock until it has committed: the second one waits, then finds what
// the first stored. A lock that cannot be taken at all is an error
// (std::runtime_error naming the lock file and the reason).
class MessageRecycleDb : public AbsDb
{
public:
    // Points of open() and lockForFill() that a test can wait at.
    enum class TestStage
    {
        LockBusy, // the lock is held by another: about to wait for it
        Creating, // no usable file: about to create one
    };

    // What tells one message from another (isCopyOf).
    struct MessageKey
    {
        enum GuidOrigin { GuidNotKnown, GuidOfPhone, GuidMadeHere };

        QString guid;
        int date = 0;
        int isFromMe = 0;
        QString text; // as people see it: text, or where empty the string of attributedBody
        QString address; // of the message's handle; empty when not known
        // Rows stored by earlier versions do not say where their guid came from.
        GuidOrigin guidOrigin = GuidNotKnown;
        bool numberSet = false; // the address was given by setMessageNumber
    };

    explicit MessageRecycleDb(const QString &path);
    ~MessageRecycleDb() override;

    void open() override;

    // Takes the file's lock for a run that stores, waiting while another
    // object or process holds it; `cancelled` is asked while waiting, and
    // true gives up (false returned). Held until unlockFill() or the end of
    // the object; open() then takes it no more. A lock that cannot be taken
    // throws std::runtime_error, as open() does.
    bool lockForFill(const std::function<bool()> &cancelled);
    void unlockFill();

    // Test seam: called at each TestStage, on the thread that reaches it.
    static void setStageHookForTests(void (*hook)(TestStage));

    QString path() const { return m_path; }
    // Where open() put a damaged file aside, and why it was; both empty when
    // it put none aside.
    QString setAside() const { return m_setAside; }
    QString setAsideReason() const { return m_setAsideReason; }

    // Why the file at `path` cannot be used as a recovery database: it is no
    // SQLite database, or holds no message table. Empty when it can, and
    // when it cannot be opened for another reason (not permitted), which
    // says nothing of its bytes. Reads the file only.
    static QString damage(const QString &path);

    // Store a recovered handle; srcRowid (its row id in the phone database) only when > 0.
    qint64 insertHandle(const _MsgHandle &handle, qint64 srcRowid);
    // Row id of a stored handle with the same address and service, 0 when none.
    qint64 findHandle(const _MsgHandle &handle);
    // Store a recovered message under its guid, or a new guid when its own is
    // not GUID-shaped; srcRowid only when > 0.
    qint64 insertMessage(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle,
                         qint64 srcRowid);
    // Row id of the first stored copy of the message whose handle has that
    // address (empty when not known), by isCopyOf; 0 when none.
    qint64 findMessage(const _MsgMessage &message, const QString &address = QString());
    // The keys of every stored message, skipped ones too, for a run that
    // looks many messages up.
    QList<MessageKey> messageKeys();
    // Gives the row that the message was loaded from (loadMessages) a chat
    // identifier and an address, marked as set by the user; a message not
    // loaded from here gives them to its stored copy (findMessage).
    void setMessageNumber(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle);
    // The stored handle recovered from phone row srcRowid, with that row id as
    // its rowid; a default handle (rowid 0, empty id) when none.
    _MsgHandle handleBySrcRowid(qint64 srcRowid);
    // The stored messages not marked skipped, flagged as deleted, with rowid
    // -2047483648 minus their row id here.
    QList<RecycledMessage> loadMessages();
    QList<_MsgHandle> loadHandles();

    // Puts recovered messages into the message data, in made-up chats where
    // their own is gone. Defined with the recovery, in src/recovery.
    void attachRecycledMessages(const MsgDataPtr &data, const QList<RecycledMessage> &list);

    // The file's schema script: three tables and seven indexes.
    static QString schemaScript();
    // True when insertMessage keeps the guid; any other is replaced by a new one.
    static bool keepsGuid(const QString &guid);
    // The key of a message about to be stored with that address; a guid that
    // insertMessage keeps is taken for the phone's own.
    static MessageKey keyOf(const _MsgMessage &message, const QString &address);
    // Whether a candidate is the stored message: the same guid; else, where
    // both guids are the phone's own, not. Otherwise the same date, direction
    // and text, and where the stored guid is known and its address not set by
    // the user, no two different known addresses: copies of one group send
    // have one text, one second and one direction each.
    static bool isCopyOf(const MessageKey &stored, const MessageKey &candidate);

private:
    friend class RecycledMessageInserter;
    void openLocked();
    void addKeyColumns();
    void putDamagedAside(const QString &reason);
    [[noreturn]] void throwLockRefused(const FileLock &lock) const;
    // The guid_kept and number_set columns, or NULL and 0 in a file that lacks them.
    QString keyColumnsSql() const;

    QString m_path;
    QString m_setAside;
    QString m_setAsideReason;
    bool m_hasKeyColumns = false;
    std::unique_ptr<FileLock> m_fillLock;
};

// Stores messages in the recovery database through one prepared statement,
// as insertMessage does, for a run that stores many. The database is opened
// by the constructor and must stay open while the inserter lives.
class RecycledMessageInserter
{
public:
    explicit RecycledMessageInserter(MessageRecycleDb &db);
    ~RecycledMessageInserter();
    RecycledMessageInserter(const RecycledMessageInserter &) = delete;
    RecycledMessageInserter &operator=(const RecycledMessageInserter &) = delete;

    // The new row id; throws std::runtime_error when SQLite refuses.
    qint64 insert(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle, qint64 srcRowid);

private:
    MessageRecycleDb &m_db;
    sqlite3_stmt *m_statement = nullptr;
};

#pragma once

#include "densemap.h"
#include "exportformats.h"
#include "ios6messagedb.h"
#include "leftoutfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QPair>
#include <QVector>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <deque>
#include <stdexcept>

class ExportOutputs;

// Writes messages with their chats, handles and attachments into the message
// database of an output folder laid out like a source folder
// ("file-relay/var/mobile/Library/SMS/sms.db" and the attachment files under
// "file-relay"). The whole run is one transaction; matching by guid and
// logic hash makes a repeated export add nothing. Every live message gets a
// row of its own, also beside another of the same guid or logic hash, and
// keeps its values (NULL apart from ''); recovered ones are written after
// them, in their made-up chats too, unless a row holds them already. Message
// dates go in the unit the database already uses. The messages given live
// until end() has run.
class ExportMessagesDb : public AbsFormatExport<_MsgMessage>
{
public:
    ExportMessagesDb(const QDir &folder, const QString &mcc, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;
    // The caller passes every live message before any recovered one: each
    // recovered message is then written as it comes, under the caller's
    // progress and cancel, rather than held for end().
    void setLiveMessagesFirst(bool liveFirst) { m_liveFirst = liveFirst; }

    // Messages that the database could not hold and that were left out: system
    // items, when its message table has no item_type column.
    int skippedSystemItems() const { return m_skippedSystemItems; }
    // Messages that the database held already and that were not written
    // again: a live one found by logic hash or guid in a row that held it
    // before the run (each such row stands for one live message), a recovered
    // one found in any row. Two live messages of a run are two rows. Final
    // once end() has run, which writes the recovered messages.
    int alreadyPresent() const { return m_alreadyPresent; }
    // The attachment files that were not copied, as "name (why)", each once:
    // a file of the source that is not read (a link that leads out of its
    // folder or nowhere, a pipe), one whose name has no place in the output,
    // one that could not be copied. Their rows are written all the same. A
    // file the source never held is not among them.
    QStringList attachmentsLeftOut() const { return m_leftOut.files(); }
    // Message rows written by the run; final once end() has run.
    int writtenMessages() const { return m_written; }
    // The rows and guids that finding the messages' rows looked at: a few
    // per message, however many messages are alike.
    int matchCandidatesTried() const { return m_candidatesTried; }

    // Where the run's time went, for a benchmark: opening the database and
    // reading what it holds, looking rows up, writing rows, copying
    // attachment files, and the last writes with the commit. Kept only
    // while timed.
    enum Step { Reads, Lookups, Inserts, Attachments, Commit, Untimed };
    void setTimed(bool timed) { m_timed = timed; }
    qint64 nsecsIn(Step step) const { return m_nsecs[step]; }

private:
    class StepScope;
    // Starts timing `step`; gives the step timed until now.
    Step switchStep(Step step);
    // Runs a step of begin(), exportMessage() or end(), naming what SQLite
    // failed on as the user can act on it.
    template <typename Work> void namingFailures(Work work);
    // begin(), exportMessage() and end() without the naming of failures.
    void start();
    // Refuses what stands where the database and its folders go before
    // SQLite opens anything there.
    void checkPlaces() const;
    // Opens the database, making it when missing; true when this run made it.
    bool openDatabase();
    void forgetEarlierRun();
    // A new database gets the indexes that only the reader uses once its
    // rows are in (deferIndexes(), then restoreIndexes()), with the same
    // definitions in the same order.
    void deferIndexes();
    void restoreIndexes();
    void exportOne(const _MsgMessage *msg);
    void finish();
    QString databasePath() const;
    // The failure of the database as the user can act on it: the entry on
    // its way that this process may not use, else the database, with the
    // reason in words.
    std::runtime_error failure(const QString &reason) const;
    void writeMessage(const _MsgMessage *msg, qint64 chatId);
    qint64 handleInChat(qint64 chatId, const _MsgHandle *handle);
    // The handle's row, joined to the chat unless chatId is 0 or the handle
    // is none of the chat's participants.
    qint64 handleIn(qint64 chatId, const _MsgChat *chat, const _MsgHandle *handle);
    void copyAttachmentFile(const _MsgAttachment *attachment);
    // Keeps the newest date written into each chat, for end() to store.
    void noteChatLast(qint64 chatId, int date);
    // The row that holds msg already, 0 when none: the first row of its logic
    // hash (lowest row id, from a map read once per run), else the row of its
    // guid; for a live message only a row no other live message of the run
    // holds. With 0, newGuid is the guid to write it under: its own, or where
    // it has none or that one is held, the first made-up one that is free.
    // Without a logic hash column, digest is null. newGuid stays null where
    // the message is written under its own guid.
    qint64 findMessageRow(const _MsgMessage *msg, const MsgDigest *digest, bool live, MsgGuid *newGuid);
    void loadLogicHashes();
    // The message row of that guid: from the rows this run wrote when the
    // table held none before it, else from the database.
    qint64 messageIdByGuid(const MsgGuid &guid);

    ExportOutputs *m_outputs;
    IOS6MessageDb m_db;
    int m_skippedSystemItems = 0;
    int m_alreadyPresent = 0;
    int m_written = 0;
    int m_candidatesTried = 0;
    LeftOutFiles m_leftOut{"ExportMessagesDb"};
    QHash<qint64, int> m_chatLast;
    QHash<qint64, QString> m_lastAddressedHandle;
    // What this run found or wrote, so that each message does not look up
    // its chat and handles again: chat ids by guid, and the handle ids of
    // each chat by handle record.
    QHash<QString, qint64> m_chatIds;
    QHash<qint64, QHash<const _MsgHandle *, qint64>> m_chatHandleIds;
    // The maps below hold an entry or more per message: kept in dense maps,
    // they cost no allocation per entry to fill or to free.
    struct DigestHash
    {
        quint32 operator()(const MsgDigest &digest) const { return digest.keyHash(); }
    };
    // A guid held by a message of the run or by m_madeUpGuids, as a key
    // that is not copied.
    struct GuidKey
    {
        const MsgGuid *guid;
        bool operator==(const GuidKey &other) const { return *guid == *other.guid; }
    };
    struct GuidHash
    {
        quint32 operator()(const GuidKey &key) const { return guidKeyHash(*key.guid); }
    };
    // Message row ids by logic hash, ascending: the rows before the run, then
    // those it writes. Nearly every hash has one row, kept in the entry
    // itself: an array apart for each would cost an allocation and a free.
    DenseMap<MsgDigest, QVarLengthArray<qint64, 1>, DigestHash> m_messageIdsByHash;
    // The rows that live messages of this run were found in or written to.
    DenseMap<qint64, bool, IntegerHash> m_claimed;
    // Rows and made-up guids that live messages took stay taken: where a
    // search for a live message's row goes on from, in the rows of each
    // logic hash and in the made-up guids of each key.
    DenseMap<MsgDigest, int, DigestHash> m_firstUnclaimedOfHash;
    QHash<QByteArray, int> m_firstFreeMadeUp;
    // The row of each message the run has handled.
    DenseMap<const _MsgMessage *, qint64, IntegerHash> m_rowOf;
    // Recovered messages with their chat ids, written by end().
    QVector<QPair<const _MsgMessage *, qint64>> m_recovered;
    bool m_liveFirst = false;
    bool m_recoveredWritten = false;
    bool m_logicHashesLoaded = false;
    // Message row ids by guid, of the rows this run wrote into a table that
    // held none before it: then every row is here.
    bool m_messagesAllWrittenByRun = false;
    DenseMap<GuidKey, qint64, GuidHash> m_messageIdByGuid;
    std::deque<MsgGuid> m_madeUpGuids;
    // The indexes, triggers and views from the first deferred index on, in
    // the order the schema held them (name, type, CREATE text), and the
    // deferred indexes' names.
    QVector<QStringList> m_schemaFromDeferred;
    QStringList m_deferredIndexes;
    bool m_timed = false;
    Step m_step = Untimed;
    qint64 m_stepSince = 0;
    qint64 m_nsecs[Untimed + 1] = {};
    QElapsedTimer m_clock;
};

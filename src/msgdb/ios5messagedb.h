#pragma once

#include <QDir>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "absiosmessagedb.h"
#include "countrylibdb.h"
#include "ioscontactsmemdb.h"
#include "messagerecycledb.h"
#include "msgdata.h"

class ProgressForm;
class LayoutNames;
class SqliteRow;
struct RecycledMessage;

// The message database of one source whose sms.db has the iOS 5 schema: SMS and
// MMS in message/msg_group/group_member/msg_pieces, iMessage in the madrid
// columns and tables. Reads them into the shared message model and owns the
// source's contacts cache, recovery database and country table. Nothing is
// opened before the first operation.
class IOS5MessageDb : public AbsIOSMessageDb
{
public:
    IOS5MessageDb(const QDir &folder, const QString &mcc);
    ~IOS5MessageDb() override;

    void open() override;
    // SMS chats from msg_group (id = its ROWID), iMessage chats from madrid_chat
    // (id = minus its ROWID), with their participants; adds only what data lacks.
    void chats(MsgDataPtr &data) override;
    // The messages of one chat (0: all) with their attachments; for SMS chats
    // and 0 also the MMS parts. Adds only what data lacks.
    void messages(MsgDataPtr &data, qint64 chatId) override;
    int iosVersion() const override { return 5; }

    QString dbPath() const { return m_dbPath; }
    QDir fileRelayDir() const { return m_fileRelayDir; }
    MessageRecycleDb *recycleDb() { return &m_recycle; }
    CountryLibDb *countryDb() { return &m_countries; }
    IOSContactsMemDb *contactsDb() { return &m_contacts; }
    // Table name -> CREATE text, as loaded at the opening.
    const QHash<QString, QString> &tableSql() const { return m_tableSql; }
    // Rows of the message table; 0 when none comes back.
    qint64 messageCount();
    // The MMS part files that messages() could not write since the last call,
    // each as "path (why)"; their pictures show as missing until a load
    // with room writes them.
    QStringList takeUnwrittenParts();

    // Deleted-message recovery, defined with the recovery in src/recovery.
    void loadDeletedMessages(ProgressForm *progress);
    // Reads the row by the names of the fixed 33-column layout, or of `names`.
    bool messageFromRawRow(const SqliteRow &row, RecycledMessage &message);
    bool messageFromRawRow(const SqliteRow &row, const LayoutNames &names, RecycledMessage &message);
    // Merges what the recovery database keeps into data, in made-up chats
    // where their own is gone; defined with the merge in src/recovery.
    void recycledMessages(const MsgDataPtr &data);

private:
    void fillContact(_MsgHandle *handle);
    // The data's handles by service and address, gathered at the first sender
    // that no chat lists.
    using SenderHandles = QHash<QString, _MsgHandle *>;
    // The handle a message of the chat names, from the message's own
    // normalised address (its sender, or the other side of one of mine);
    // rowAddress is an SMS row's address as stored.
    _MsgHandle *messageHandle(MsgData *d, SenderHandles &senders, const _MsgChat *chat, const _MsgMessage &message,
                              const QString &address, const QString &rowAddress);
    // The handle of an address that the chat does not list: one of the data
    // with that service and address, else a new one with a made-up row id.
    _MsgHandle *senderHandle(MsgData *d, SenderHandles &senders, const QString &service, const QString &address,
                             const QString &country);
    void readMmsParts(MsgDataPtr &data, qint64 chatId, const QSet<qint64> &createdHere);

    QDir m_fileRelayDir;
    IOSContactsMemDb m_contacts;
    MessageRecycleDb m_recycle;
    CountryLibDb m_countries;
    QHash<QString, QString> m_tableSql; // table name -> CREATE text
    QString m_dbPath;
    QStringList m_unwrittenParts;
};

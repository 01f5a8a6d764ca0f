#include "ios5messagedb.h"

#include "attachmentpath.h"
#include "msgdata.h"
#include "msgidentifiers.h"
#include "phonedate.h"
#include "plistnode.h"
#include "safepath.h"
#include "savefile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <limits>
#include <stdexcept>

namespace {

const QChar objectReplacement(0xFFFC);

int toRecordDate(qint64 seconds)
{
    return int(qBound<qint64>(std::numeric_limits<int>::min(), seconds, std::numeric_limits<int>::max()));
}

// iMessage rows count from 2001-01-01 already.
int madridDate(qint64 stored)
{
    return phoneDateSeconds(stored);
}

// SMS rows hold Unix time. The epoch moves before the value is clamped: a Unix
// time past 2038 still fits the record once it counts from 2001.
int smsDate(qint64 stored)
{
    return toRecordDate(phoneDateSeconds64(stored) - kAppleEpochOffset);
}

// Ids made from row ids: negation and offsets wrap instead of overflowing,
// so a crafted row id of the extreme values gives some id, never undefined
// arithmetic.
qint64 negatedId(qint64 rowid)
{
    return qint64(quint64(0) - quint64(rowid));
}

qint64 cloneId(qint64 partRowid)
{
    return qint64(quint64(qint64(-1647483648LL)) - quint64(partRowid));
}

// "read(x)": 1 when the integer value of x is not 0.
void sqlFunctionRead(sqlite3_context *context, int, sqlite3_value **values)
{
    sqlite3_result_int(context, sqlite3_value_int(values[0]) != 0 ? 1 : 0);
}

// The same SMS row gives the same GUID in every copy of the database; distinct
// rows (distinct ROWIDs) give distinct GUIDs.
QString smsGuid(qint64 rowid, qint64 date, int flags, const QString &address, const QString &text)
{
    const QString seed = QStringLiteral("sms5\x1f%1\x1f%2\x1f%3\x1f%4\x1f%5")
                             .arg(QString::number(rowid), QString::number(date), QString::number(flags), address, text);
    return guidFromHash(seed.toUtf8());
}

// The GUIDs named in madrid_attachmentInfo (a serialised dictionary): every
// byte that is not an ASCII letter, digit or "-" becomes a blank, then the
// 8-4-4-4-12 runs are picked out from left to right.
QStringList attachmentGuids(const QByteArray &info)
{
    QString text(info.size(), QChar(' '));
    for (int i = 0; i < info.size(); ++i) {
        const char c = info.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            text[i] = QChar(c);
    }
    static const QRegularExpression guidPattern(QStringLiteral(
        "[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}"));
    QStringList guids;
    QRegularExpressionMatchIterator it = guidPattern.globalMatch(text);
    while (it.hasNext())
        guids.append(it.next().captured(0));
    return guids;
}

// "%1" of an MMS part path: the group id modulo 256 as two hexadecimal digits;
// the remainder keeps the dividend's sign.
QString partFolder(int groupId)
{
    return QStringLiteral("%1").arg(groupId % 256, 2, 16, QChar('0'));
}

QString partSubfolder(int messageId)
{
    return QStringLiteral("%1").arg(messageId % 16, 2, 10, QChar('0'));
}

// The characters after the last "." of the file name; empty without a dot.
QString partSuffix(const QString &contentLoc)
{
    const QString name = contentLoc.mid(contentLoc.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Writes through a temporary file renamed over the target, so a reader never
// sees half a file. The caller refuses a target that is a link: QSaveFile
// would write to the link's target. Empty, or why the file is not in place.
QString writePartFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder));
    return saveFile(path, bytes);
}

} // namespace

IOS5MessageDb::IOS5MessageDb(const QDir &folder, const QString &mcc)
    : m_fileRelayDir(folder.absoluteFilePath(QStringLiteral("file-relay")))
    , m_contacts(folder, mcc)
    , m_recycle(folder.absoluteFilePath(QStringLiteral("recycle.db")))
    , m_countries(mcc)
    , m_dbPath(m_fileRelayDir.absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db")))
{
}

IOS5MessageDb::~IOS5MessageDb() = default;

QStringList IOS5MessageDb::takeUnwrittenParts()
{
    QStringList parts;
    parts.swap(m_unwrittenParts);
    return parts;
}

void IOS5MessageDb::open()
{
    if (m_db)
        return;
    openThrow(m_dbPath, 2);
    try {
        sqlite3_create_function_v2(m_db, "read", 1, SQLITE_ANY, nullptr, sqlFunctionRead, nullptr, nullptr,
                                   nullptr);
        QHash<QString, QString> tableSql;
        Sqlite3Cursor cursor = queryThrow(QStringLiteral("select * from sqlite_master where type='table'"));
        while (cursor.moveNext())
            tableSql.insert(cursor.getText(QStringLiteral("name")), cursor.getText(QStringLiteral("sql")));
        m_tableSql = tableSql;
    } catch (...) {
        // A half-opened connection would make every later call skip the
        // opening, with the madrid tables unknown.
        close();
        throw;
    }
}

qint64 IOS5MessageDb::messageCount()
{
    open();
    Sqlite3Cursor cursor = queryThrow(QStringLiteral("select count(*) from message"));
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void IOS5MessageDb::fillContact(_MsgHandle *handle)
{
    if (!m_contacts.isOpen())
        return;
    try {
        const ContactPerson person = m_contacts.findByNumber(handle->id);
        handle->_ct_name = m_contacts.personName(person);
        handle->_photo = person.photo;
    } catch (const std::exception &e) {
        qWarning("%s", qUtf8Printable(QStringLiteral("IOS5MessageDb::chats, IOSContactsMemDb error. %1")
                                          .arg(QString::fromUtf8(e.what()))));
        handle->_ct_name.clear();
        handle->_photo.clear();
    }
}

void IOS5MessageDb::chats(MsgDataPtr &data)
{
    open();
    try {
        m_contacts.open();
    } catch (const std::exception &) {
        // Without the address book the handles show bare numbers.
    }

    // SMS conversations. The newest date is converted here rather than in SQL,
    // so that a nanosecond value is recognised before the epoch moves.
    Sqlite3Cursor groups = queryThrow(QStringLiteral(
        "select g.*,m.date as newest_date from msg_group as g inner join message as m on g.newest_message=m.rowid"));
    while (groups.moveNext()) {
        const qint64 id = groups.getInt64(QStringLiteral("rowid"));
        if (data->chat(id))
            continue;
        auto *chat = new _MsgChat;
        chat->rowid = id;
        chat->_last = smsDate(groups.getInt64(QStringLiteral("newest_date")));
        chat->guid = QStringLiteral("SMS;-;") + QString::number(groups.getInt(QStringLiteral("hash")));
        chat->chat_identifier = QStringLiteral("unknown");
        chat->style = 45;
        chat->state = 3;
        chat->service_name = QStringLiteral("SMS");
        chat->account_login = QStringLiteral("E:");
        data->putChat(chat);
    }

    // Their participants; the first member names a one-to-one chat, the second
    // turns it into a group with an identifier made from the first.
    Sqlite3Cursor members = queryThrow(QStringLiteral("select * from group_member"));
    while (members.moveNext()) {
        _MsgChat *chat = data->chat(members.getInt64(QStringLiteral("group_id")));
        if (!chat)
            continue;
        const qint64 handleId = members.getInt64(QStringLiteral("rowid"));
        _MsgHandle *handle = data->handle(handleId);
        if (!handle) {
            handle = new _MsgHandle;
            handle->rowid = handleId;
            // Owned by the container before the country table (opened here
            // the first time) can throw.
            data->putHandle(handle);
            handle->country = members.getText(QStringLiteral("country"));
            handle->service = QStringLiteral("SMS");
            handle->id = m_countries.normalizedAddress(handle->country, members.getText(QStringLiteral("address")));
            fillContact(handle);
        }
        if (chat->handles.contains(handle->id))
            continue;
        if (chat->handles.isEmpty()) {
            chat->chat_identifier = handle->id;
            chat->guid = QStringLiteral("SMS;-;") + handle->id;
            chat->style = 45;
        } else if (chat->handles.size() == 1) {
            const QString identifier = makeGroupChatIdentifier(chat->guid);
            chat->chat_identifier = identifier;
            chat->guid = QStringLiteral("SMS;+;") + identifier;
            chat->room_name = identifier;
            chat->style = 43;
            chat->account_id = guidFromHash(chat->guid.toUtf8());
        }
        chat->handles.insert(handle->id, handle);
    }

    if (!m_tableSql.contains(QStringLiteral("madrid_chat")))
        return;

    // iMessage conversations, participants from the property-list array.
    QHash<QString, _MsgChat *> byIdentifier;
    Sqlite3Cursor madridChats = queryThrow(QStringLiteral("select * from madrid_chat"));
    while (madridChats.moveNext()) {
        const qint64 id = negatedId(madridChats.getInt64(QStringLiteral("rowid")));
        if (data->chat(id))
            continue;
        const PlistNode participants =
            PlistNode::fromBytes(madridChats.getBlob(QStringLiteral("participants")), true);
        const int count = participants.arraySize();

        auto *chat = new _MsgChat;
        chat->rowid = id;
        data->putChat(chat);
        chat->chat_identifier =
            m_countries.normalizedAddress(QString(), madridChats.getText(QStringLiteral("chat_identifier")));
        chat->guid = (count <= 1 ? QStringLiteral("iMessage;-;") : QStringLiteral("iMessage;+;"))
                     + chat->chat_identifier;
        chat->style = madridChats.getInt(QStringLiteral("style"));
        chat->state = madridChats.getInt(QStringLiteral("state"));
        chat->account_id = madridChats.getText(QStringLiteral("account_id"));
        chat->service_name = QStringLiteral("iMessage");
        chat->account_login = madridChats.getText(QStringLiteral("account_login"));
        byIdentifier.insert(chat->chat_identifier, chat);

        for (int i = 0; i < count; ++i) {
            auto *handle = new _MsgHandle;
            handle->rowid = -1 - qint64(data->handles.size());
            data->putHandle(handle);
            handle->service = QStringLiteral("iMessage");
            handle->id = m_countries.normalizedAddress(QString(), participants.arrayItem(i).toString());
            fillContact(handle);
            chat->handles.insert(handle->id, handle);
        }
    }

    // Newest dates of the iMessage chats, by room name and then by handle.
    Sqlite3Cursor byRoom = queryThrow(QStringLiteral(
        "select madrid_roomname,max(date) as last_date from message group by madrid_roomname"
        " having madrid_roomname is not null and madrid_roomname <> ''"));
    while (byRoom.moveNext()) {
        if (_MsgChat *chat = byIdentifier.value(byRoom.getText(QStringLiteral("madrid_roomname")), nullptr))
            chat->_last = madridDate(byRoom.getInt64(QStringLiteral("last_date")));
    }
    Sqlite3Cursor byHandle = queryThrow(QStringLiteral(
        "select madrid_handle,max(date) as last_date from message group by madrid_handle"
        " having madrid_handle is not null and madrid_handle <> ''"));
    while (byHandle.moveNext()) {
        const QString identifier =
            m_countries.normalizedAddress(QString(), byHandle.getText(QStringLiteral("madrid_handle")));
        if (_MsgChat *chat = byIdentifier.value(identifier, nullptr))
            chat->_last = madridDate(byHandle.getInt64(QStringLiteral("last_date")));
    }
}

void IOS5MessageDb::messages(MsgDataPtr &data, qint64 chatId)
{
    open();
    chats(data);

    // Several chats may share an identifier: the last one in the (row-id
    // ordered) chat list takes the iMessage rows that name it.
    QHash<QString, _MsgChat *> byIdentifier;
    for (_MsgChat *chat : data->chatList()) {
        if (chat)
            byIdentifier.insert(chat->chat_identifier, chat);
    }

    Sqlite3Sql query(QStringLiteral("select m.* from message as m"));
    if (chatId > 0) {
        query.appendSql(QStringLiteral(" where m.group_id=?")).addInt64Param(chatId);
    } else if (chatId < 0) {
        query.appendSql(QStringLiteral(" inner join madrid_chat as c on (m.madrid_roomname=c.chat_identifier"
                                       " or m.madrid_handle=c.chat_identifier) and c.rowid=?"))
            .addInt64Param(negatedId(chatId));
    }
    const bool hasAttachmentTable = m_tableSql.contains(QStringLiteral("madrid_attachment"));

    QSet<qint64> createdHere;
    SenderHandles senders;
    Sqlite3Cursor rows = queryThrow(query);
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        if (data->message(rowid))
            continue;
        auto *message = new _MsgMessage;
        message->rowid = rowid;
        message->key = rowid;
        data->putMessage(message);
        createdHere.insert(rowid);

        message->text = rows.getText(QStringLiteral("text"));
        message->replace = 0;
        message->type = 0;
        MsgTraits traits;
        traits.service_center = rows.getText(QStringLiteral("svc_center"));
        traits.subject = rows.getText(QStringLiteral("subject"));
        traits.country = rows.getText(QStringLiteral("country"));
        traits.version = 10;
        traits.is_finished = traits.is_prepared = traits.is_read = traits.is_sent = 1;
        traits.was_data_detected = 1;
        traits.is_delivered = traits.is_emote = traits.is_empty = traits.is_delayed = 0;
        traits.is_auto_reply = traits.is_system_message = traits.has_dd_results = 0;
        traits.is_service_message = traits.is_forward = traits.was_downgraded = 0;
        traits.is_archive = traits.cache_has_attachments = traits.was_deduplicated = 0;

        const bool isMadrid = rows.getInt(QStringLiteral("is_madrid")) != 0;
        _MsgChat *chat = nullptr;
        QString senderAddress, rowAddress;
        if (!isMadrid) {
            const qint64 storedDate = rows.getInt64(QStringLiteral("date"));
            const int flags = rows.getInt(QStringLiteral("flags"));
            const QString address = rowAddress = rows.getText(QStringLiteral("address"));
            message->guid = smsGuid(rowid, storedDate, flags, address, message->text);
            traits.service = QStringLiteral("SMS");
            traits.account = QStringLiteral("e:");
            traits.error = 0;
            message->date = message->date_read = message->date_delivered = smsDate(storedDate);
            message->is_from_me = flags == 3 ? 1 : 0;
            chat = data->chat(rows.getInt64(QStringLiteral("group_id")));
            if (chat)
                senderAddress = m_countries.normalizedAddress(traits.country, address);
        } else {
            message->guid = rows.getText(QStringLiteral("madrid_guid"));
            traits.service = QStringLiteral("iMessage");
            traits.account = rows.getText(QStringLiteral("madrid_account"));
            message->account_guid = rows.getText(QStringLiteral("madrid_account_guid"));
            traits.error = rows.getInt(QStringLiteral("madrid_error"));
            message->date = madridDate(rows.getInt64(QStringLiteral("date")));
            message->date_read = madridDate(rows.getInt64(QStringLiteral("madrid_date_read")));
            message->date_delivered = madridDate(rows.getInt64(QStringLiteral("madrid_date_delivered")));
            message->is_from_me = message->date_delivered > 0 ? 1 : 0;
            const QString room = rows.getText(QStringLiteral("madrid_roomname"));
            senderAddress = m_countries.normalizedAddress(QString(), rows.getText(QStringLiteral("madrid_handle")));
            chat = byIdentifier.value(room.isEmpty() ? senderAddress : room, nullptr);
        }
        message->editTraits() = traits;
        message->completeRow();

        if (chat) {
            message->chat = chat;
            chat->messages.insert(rowid, message);
            message->handle = messageHandle(data.data(), senders, chat, *message, senderAddress, rowAddress);
        }

        if (!isMadrid || !hasAttachmentTable)
            continue;
        for (const QString &guid : attachmentGuids(rows.getBlob(QStringLiteral("madrid_attachmentInfo")))) {
            if (message->attachments.contains(guid))
                continue;
            Sqlite3Cursor found = queryThrow(
                Sqlite3Sql(QStringLiteral("select * from madrid_attachment where attachment_guid=?")).addTextParam(guid));
            if (!found.moveNext())
                continue;
            const qint64 attachmentId = negatedId(found.getInt64(QStringLiteral("rowid")));
            _MsgAttachment *attachment = data->attachment(attachmentId);
            if (!attachment) {
                attachment = new _MsgAttachment;
                attachment->rowid = attachmentId;
                attachment->guid = found.getText(QStringLiteral("attachment_guid"));
                attachment->created_date = madridDate(found.getInt64(QStringLiteral("created_date")));
                attachment->start_date = madridDate(found.getInt64(QStringLiteral("start_date")));
                QString filename = found.getText(QStringLiteral("filename"));
                if (filename.startsWith(QLatin1String("/var/mobile/")))
                    filename.replace(0, int(qstrlen("/var/mobile/")), QStringLiteral("~/"));
                attachment->filename = filename;
                attachment->localPath = attachmentLocalPath(m_fileRelayDir, filename);
                attachment->localFolder = m_fileRelayDir.absolutePath();
                attachment->uti = found.getText(QStringLiteral("uti_type"));
                attachment->mime_type = found.getText(QStringLiteral("mime_type"));
                attachment->transfer_state = found.getInt(QStringLiteral("transfer_state"));
                attachment->is_outgoing = found.getInt(QStringLiteral("is_incoming")) == 0 ? 1 : 0;
                data->putAttachment(attachment);
            }
            message->attachments.insert(attachment->guid, attachment);
        }
        if (message->attachments.size() == 1)
            message->setAttributedBody(makeAttachmentAttributedBody(message->attachments.begin().value()->guid));
        else if (message->attachments.size() > 1)
            message->setAttributedBody(rows.getBlob(QStringLiteral("madrid_attributedBody")));
        message->completeRow();
    }

    if (chatId >= 0)
        readMmsParts(data, chatId, createdHere);
}

_MsgHandle *IOS5MessageDb::messageHandle(MsgData *d, SenderHandles &senders, const _MsgChat *chat,
                                         const _MsgMessage &message, const QString &address,
                                         const QString &rowAddress)
{
    // A message of mine names the other side: the one participant, or the
    // row's own address where the chat lists nobody; a group's names none.
    if (message.is_from_me) {
        if (chat->handles.size() == 1)
            return chat->handles.begin().value();
        return chat->handles.isEmpty() && !address.isEmpty()
                   ? senderHandle(d, senders, message.traits().service, address, message.traits().country)
                   : nullptr;
    }
    // A received message is its own address's, listed by the chat or not (a
    // sender who left the group); a row without one is the one participant's.
    if (address.isEmpty())
        return chat->handles.size() == 1 ? chat->handles.begin().value() : nullptr;
    if (_MsgHandle *member = chat->handles.value(address, nullptr))
        return member;
    // A member whose own country reads the row's number as the member's (the
    // row may name another country, or none).
    for (_MsgHandle *member : chat->handles) {
        if (!member->country.isEmpty() && !rowAddress.isEmpty()
            && m_countries.normalizedAddress(member->country, rowAddress) == member->id)
            return member;
    }
    return senderHandle(d, senders, message.traits().service, address, message.traits().country);
}

_MsgHandle *IOS5MessageDb::senderHandle(MsgData *d, SenderHandles &senders, const QString &service,
                                        const QString &address, const QString &country)
{
    if (senders.isEmpty()) {
        // The lowest row id of an address wins, as it does for the recovered messages.
        for (_MsgHandle *handle : qAsConst(d->handles)) {
            _MsgHandle *&held = senders[handle->service + QLatin1Char('\n') + handle->id];
            if (!held || handle->rowid < held->rowid)
                held = handle;
        }
    }
    _MsgHandle *&held = senders[service + QLatin1Char('\n') + address];
    if (held)
        return held;
    // A made-up row id below every one in use, as the iMessage participants get.
    qint64 id = -1 - qint64(d->handles.size());
    while (d->handle(id))
        --id;
    auto *handle = new _MsgHandle;
    handle->rowid = id;
    d->putHandle(handle);
    handle->service = service;
    handle->id = address;
    if (service == QLatin1String("SMS"))
        handle->country = country;
    fillContact(handle);
    held = handle;
    return handle;
}

void IOS5MessageDb::readMmsParts(MsgDataPtr &data, qint64 chatId, const QSet<qint64> &createdHere)
{
    Sqlite3Sql query(QStringLiteral("select p.*,m.group_id,m.flags as msg_flags from msg_pieces as p"
                                    " inner join message as m on p.message_id=m.rowid"));
    if (chatId > 0)
        query.appendSql(QStringLiteral(" and m.group_id=?")).addInt64Param(chatId);

    const QString fileRelay = m_fileRelayDir.absolutePath();
    Sqlite3Cursor parts = queryThrow(query);
    while (parts.moveNext()) {
        const qint64 partRowid = parts.getInt64(QStringLiteral("rowid"));
        if (data->attachment(partRowid))
            continue;
        const int messageId = parts.getInt(QStringLiteral("message_id"));
        _MsgMessage *message = data->message(messageId);
        if (!message)
            continue;
        const QString contentType = parts.getText(QStringLiteral("content_type"));
        const QString contentLoc = parts.getText(QStringLiteral("content_loc"));
        if (contentType.isEmpty() || contentType.startsWith(QLatin1String("application/"), Qt::CaseInsensitive))
            continue;
        if (contentType.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0) {
            // Only a message read by this call: a second call must not add the text again.
            if (createdHere.contains(messageId)) {
                message->text = (message->text + QLatin1Char('\n')
                                 + QString::fromUtf8(parts.getBlob(QStringLiteral("data")))).trimmed();
            }
            continue;
        }
        if (contentLoc.isEmpty())
            continue;

        auto *attachment = new _MsgAttachment;
        attachment->rowid = partRowid;
        data->putAttachment(attachment);

        const int partId = parts.getInt(QStringLiteral("part_id"));
        const QString relative = QStringLiteral("var/mobile/Library/SMS/Parts/%1/%2/%3-%4.%5")
                                     .arg(partFolder(parts.getInt(QStringLiteral("group_id"))),
                                          partSubfolder(messageId), QString::number(messageId),
                                          QString::number(partId), partSuffix(contentLoc));
        // Empty when the name from the phone would lead out of the folder, and
        // when a link sits at the part's place: it could lead to any file of the
        // source, recycle.db included.
        QString absolute = containedPath(fileRelay, relative);
        if (!absolute.isEmpty() && QFileInfo(absolute).isSymLink())
            absolute.clear();
        const QByteArray bytes = parts.getBlob(QStringLiteral("data"));
        if (!bytes.isEmpty() && !absolute.isEmpty()) {
            const QString why = writePartFile(absolute, bytes);
            if (!why.isEmpty()) {
                const QString unwritten = QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(absolute), why);
                qWarning("IOS5MessageDb::messages, part file not written: %s", qUtf8Printable(unwritten));
                if (!m_unwrittenParts.contains(unwritten))
                    m_unwrittenParts << unwritten;
            }
        }

        attachment->guid = guidFromHash(relative.toUtf8());
        attachment->created_date = toRecordDate(QDateTime::currentSecsSinceEpoch() - kAppleEpochOffset);
        attachment->start_date = 0;
        attachment->filename = QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/%4")
                                   .arg(attachment->guid.left(2).toLower(), attachment->guid.mid(2, 2).toLower(),
                                        attachment->guid, contentLoc);
        attachment->localPath = absolute;
        attachment->localFolder = fileRelay;
        attachment->mime_type = contentType;
        attachment->uti = QStringLiteral("public.") + contentType.split('/').value(1);
        attachment->transfer_state = 5;
        attachment->is_outgoing = parts.getInt(QStringLiteral("msg_flags")) == 3 ? 1 : 0;
        attachment->transfer_name = contentLoc;

        if (message->attachments.isEmpty()) {
            message->attachments.insert(attachment->guid, attachment);
            message->text += objectReplacement;
            message->setAttributedBody(makeAttachmentAttributedBody(attachment->guid));
            message->completeRow();
            continue;
        }
        // Each further picture of the message becomes a message of its own.
        qDebug("IOS5MessageDb::messages, clone attachment message.");
        auto *clone = new _MsgMessage(*message);
        clone->rowid = cloneId(partRowid);
        clone->guid = guidFromHash(
            QStringLiteral("%1(%2)").arg(attachment->guid, QString::number(message->rowid)).toUtf8());
        clone->text = QString(objectReplacement);
        clone->attachments.clear();
        clone->attachments.insert(attachment->guid, attachment);
        clone->setAttributedBody(makeAttachmentAttributedBody(attachment->guid));
        clone->completeRow();
        data->putMessage(clone);
        if (clone->chat)
            clone->chat->messages.insert(clone->rowid, clone);
    }
}

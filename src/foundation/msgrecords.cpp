#include "msgrecords.h"

#include "attributedbody.h"
#include "emoji.h"
#include "msgidentifiers.h"
#include "msgorder.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <atomic>

namespace {

// Marks an attachment's place in a message text.
const QChar objectReplacement(0xFFFC);

template <typename Record, typename Hash>
QList<Record *> sortedByRowid(const Hash &hash)
{
    QList<Record *> list;
    list.reserve(hash.size());
    for (Record *record : hash) {
        if (record)
            list.append(record);
    }
    stableSort(list, rowidLessThan<Record>);
    return list;
}

QString attachmentTag(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        return QStringLiteral(" [IMAGE]");
    if (mimeType.startsWith(QLatin1String("video/"), Qt::CaseInsensitive))
        return QStringLiteral(" [VIDEO]");
    if (mimeType.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive))
        return QStringLiteral(" [AUDIO]");
    if (mimeType.compare(QLatin1String("text/x-vCard"), Qt::CaseInsensitive) == 0
        || mimeType.compare(QLatin1String("text/vcard"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(" [VCARD]");
    return QStringLiteral(" [ATTA]");
}

// The frames of attributedBody blobs: most messages of a phone have one of
// a few hundred (one per length of text), so each is kept once. The set is
// bounded, since a hostile file could give every message a frame of its own;
// past the bound a frame is held by its message alone.
QByteArray sharedBodyFrame(const QByteArray &frame)
{
    constexpr int maxSharedFrames = 4096;
    constexpr int maxSharedFrameBytes = 1024;
    if (frame.size() > maxSharedFrameBytes)
        return frame;
    static QMutex mutex;
    static QSet<QByteArray> frames;
    QMutexLocker lock(&mutex);
    const auto found = frames.constFind(frame);
    if (found != frames.constEnd())
        return *found;
    if (frames.size() < maxSharedFrames)
        frames.insert(frame);
    return frame;
}

// A person of a system item; no handle means the phone's owner.
QString personName(const _MsgHandle *handle)
{
    return handle ? handle->displayName(false) : QStringLiteral("You");
}

} // namespace

_MsgHandle::_MsgHandle()
    : rowid(0)
    , service(QStringLiteral("SMS"))
{
}

QString _MsgHandle::displayName(bool withNumber) const
{
    if (_ct_name.isEmpty())
        return id;
    if (withNumber)
        return QStringLiteral("%1 (%2)").arg(_ct_name, id);
    return _ct_name;
}

_MsgAttachment::_MsgAttachment()
    : rowid(0)
    , created_date(0)
    , start_date(0)
    , transfer_state(5)
    , is_outgoing(0)
    , total_bytes(0)
{
}

// The record fills a 160-byte heap chunk; a member added, or one that
// leaves a gap before the next, shows here.
static_assert(sizeof(void *) != 8 || sizeof(_MsgMessage) == 152, "_MsgMessage grew");

namespace {
std::atomic<bool> rowCheckFatal{false};
} // namespace

void MsgRowCheck::setFatal(bool fatal)
{
    rowCheckFatal = fatal;
}

bool MsgRowCheck::fatal()
{
    return rowCheckFatal;
}

_MsgMessage::_MsgMessage()
    : rowid(0)
    , handle_id(0)
    , key(0)
    , handle(nullptr)
    , chat(nullptr)
    , otherHandle(nullptr)
    , m_traits(MsgTraitsPool::defaultBlock())
    , type(0)
    , date(0)
    , date_read(0)
    , date_delivered(0)
    , is_from_me(0)
    , replace(0)
    , item_type(0)
    , isDeleted(false)
    , m_rowOpen(false)
{
}

MsgTraits &_MsgMessage::editTraits()
{
    m_rowOpen = true;
    // A block of the set is never changed, nor one another message holds.
    if (m_traits->pooled || m_traits->ref.loadRelaxed() != 1)
        m_traits = QExplicitlySharedDataPointer<MsgTraitsBlock>(new MsgTraitsBlock(*m_traits));
    return m_traits->traits;
}

void _MsgMessage::completeRow()
{
    // Split here too: a reader may have set the blob before the text, or
    // changed the text after the blob.
    if (!m_bodyFrame.isEmpty() && m_bodyText != text)
        splitAttributedBody(attributedBody());
    m_traits = MsgTraitsPool::shared(m_traits);
    m_rowOpen = false;
}

QByteArray _MsgMessage::attributedBody() const
{
    if (m_bodyText.isNull())
        return m_bodyFrame;
    // offset 0, 4 bytes: count of the blob's bytes before the text; then
    // those bytes, then the blob's bytes after the text
    const int head = qFromLittleEndian<qint32>(m_bodyFrame.constData());
    const QByteArray utf8 = m_bodyText.toUtf8();
    QByteArray blob;
    blob.reserve(m_bodyFrame.size() - 4 + utf8.size());
    blob.append(m_bodyFrame.constData() + 4, head);
    blob.append(utf8);
    blob.append(m_bodyFrame.constData() + 4 + head, m_bodyFrame.size() - 4 - head);
    return blob;
}

void _MsgMessage::setAttributedBody(const QByteArray &blob)
{
    m_rowOpen = true;
    splitAttributedBody(blob);
}

void _MsgMessage::splitAttributedBody(const QByteArray &blob)
{
    m_bodyText = QString();
    m_bodyFrame = blob;
    if (text.isEmpty() || blob.isEmpty())
        return;
    const QByteArray utf8 = text.toUtf8();
    const int at = blob.indexOf(utf8);
    // A text that does not survive UTF-8 unchanged (a lone surrogate) could
    // not give the blob back byte for byte.
    if (at < 0 || QString::fromUtf8(utf8) != text)
        return;
    QByteArray frame;
    frame.reserve(4 + blob.size() - utf8.size());
    char head[4];
    qToLittleEndian<qint32>(at, head);
    frame.append(head, 4);
    frame.append(blob.constData(), at);
    frame.append(blob.constData() + at + utf8.size(), blob.size() - at - utf8.size());
    m_bodyFrame = sharedBodyFrame(frame);
    m_bodyText = text;
}

QString _MsgMessage::bodyText() const
{
    // Only a message without text needs its blob.
    if (!text.isEmpty())
        return text;
    return messageBodyText(text, attributedBody());
}

QString _MsgMessage::writtenText() const
{
    const QString body = bodyText();
    return body.isEmpty() ? text : body;
}

QString _MsgMessage::plainText() const
{
    QString plain = bodyText();
    plain.remove(objectReplacement);
    return plain;
}

QString _MsgMessage::describe() const
{
    if (item_type == 0) {
        QString description = plainText();
        for (const _MsgAttachment *attachment : sortedAttachments())
            description += attachmentTag(attachment->mime_type);
        return description.trimmed();
    }

    const QString when = messageDateText(date);
    switch (item_type) {
    case 1:
        return QStringLiteral("%1 Added %2 to the conversation.\n%3").arg(personName(handle), personName(otherHandle), when);
    case 2:
        return QStringLiteral("%1 named the conversation \"%2\".\n%3").arg(personName(handle), traits().group_title, when);
    case 3:
        return QStringLiteral("%1 left the conversation.\n%2").arg(personName(handle), when);
    case 4:
        return QStringLiteral("%1 %2 sharing location with %3.\n%4")
            .arg(personName(handle), traits().share_status == 0 ? QStringLiteral("started") : QStringLiteral("stopped"),
                personName(otherHandle), when);
    default:
        return QStringLiteral("System Information.\n%1").arg(when);
    }
}

QString _MsgMessage::listText() const
{
    QString description = describe();
    return replaceEmoji(description, emojiTag, nullptr);
}

QString _MsgMessage::senderLabel() const
{
    if (!chat)
        return QStringLiteral("unknown");
    QString label = chat->displayName(true);
    if (chat->isGroup() && handle)
        label += QStringLiteral(" (%1)").arg(handle->_ct_name.isEmpty() ? handle->id : handle->_ct_name);
    return label;
}

QList<_MsgAttachment *> _MsgMessage::sortedAttachments() const
{
    return sortedByRowid<_MsgAttachment>(attachments);
}

namespace {

MsgDigest digestOf(const QCryptographicHash &md5)
{
    MsgDigest digest;
    const QByteArray result = md5.result();
    Q_ASSERT(result.size() == int(sizeof digest.bytes));
    std::memcpy(digest.bytes, result.constData(), sizeof digest.bytes);
    return digest;
}

} // namespace

QString MsgDigest::toHex() const
{
    return QString::fromLatin1(toHexBytes());
}

QByteArray MsgDigest::toHexBytes() const
{
    static const char digits[] = "0123456789abcdef";
    QByteArray text(2 * int(sizeof bytes), Qt::Uninitialized);
    char *out = text.data();
    for (const unsigned char byte : bytes) {
        *out++ = digits[byte >> 4];
        *out++ = digits[byte & 15];
    }
    return text;
}

bool MsgDigest::fromHex(const QString &text, MsgDigest *digest)
{
    if (text.size() != 2 * int(sizeof digest->bytes))
        return false;
    const auto value = [](ushort c) {
        return c >= '0' && c <= '9' ? int(c - '0') : c >= 'a' && c <= 'f' ? int(c - 'a' + 10) : -1;
    };
    for (int i = 0; i < int(sizeof digest->bytes); ++i) {
        const int high = value(text.at(2 * i).unicode());
        const int low = value(text.at(2 * i + 1).unicode());
        if (high < 0 || low < 0)
            return false;
        digest->bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

QString _MsgMessage::logicHash() const
{
    return logicDigest().toHex();
}

MsgDigest _MsgMessage::logicDigest() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (item_type != 0) {
        md5.addData(guid.toString().toUtf8());
        return digestOf(md5);
    }

    if (handle)
        md5.addData(handle->id.toUtf8());
    char dateBytes[4];
    qToLittleEndian<qint32>(date, dateBytes);
    md5.addData(dateBytes, sizeof dateBytes);
    const char fromMe = char(is_from_me & 0xFF);
    md5.addData(&fromMe, 1);
    // The text as people see it: a message kept only in attributedBody is told
    // apart by that string. Where text is stored this is that text, so the
    // hashes already written for such messages still match.
    md5.addData(plainText().toUtf8());

    QStringList names;
    for (const _MsgAttachment *attachment : attachments) {
        if (!attachment || attachment->filename.isEmpty())
            continue;
        const QString &path = attachment->filename;
        names.append(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower());
    }
    // QString's operator< compares UTF-16 code units. An empty list is left
    // as it is: sorting detaches it, which costs an allocation.
    if (names.size() > 1)
        stableSort(names, [](const QString &a, const QString &b) { return a < b; });
    for (const QString &name : qAsConst(names))
        md5.addData(name.toUtf8());
    return digestOf(md5);
}

_MsgChat::_MsgChat()
    : rowid(0)
    , style(45)
    , state(3)
    , service_name(QStringLiteral("SMS"))
    , account_login(QStringLiteral("E:"))
    , is_archived(0)
    , _last(0)
{
}

bool _MsgChat::isGroup() const
{
    return isGroupRow() || people().size() > 1;
}

bool _MsgChat::isGroupRow() const
{
    return style == 43 || handles.size() > 1;
}

QString _MsgChat::displayName(bool withNumbers) const
{
    if (!display_name.isEmpty())
        return display_name;
    // A name of one person where another wrote too would name that person
    // as the other's sender.
    const QList<_MsgHandle *> named = handles.size() > 1 ? sortedHandles() : people();
    if (named.isEmpty())
        return chat_identifier.isEmpty() ? QStringLiteral("Unknown") : chat_identifier;
    QStringList names;
    for (const _MsgHandle *handle : named)
        names.append(handle->displayName(withNumbers));
    return names.join(QStringLiteral(", "));
}

QList<_MsgHandle *> _MsgChat::sortedHandles() const
{
    return sortedByRowid<_MsgHandle>(handles);
}

QList<_MsgHandle *> _MsgChat::people() const
{
    // The exporters ask for each message while the window may paint the
    // list: the one worked-out list is shared under a lock.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (m_peopleHandles == handles.size() && m_peopleMessages == messages.size())
        return m_people;

    QList<_MsgHandle *> people = sortedHandles();
    QSet<QString> addresses;
    for (const _MsgHandle *participant : qAsConst(people))
        addresses.insert(participant->id.toCaseFolded());
    QSet<const _MsgHandle *> seen;
    QHash<QString, _MsgHandle *> others; // by address, the lowest row id
    for (const _MsgMessage *message : messages) {
        _MsgHandle *handle = message ? message->handle : nullptr;
        if (!handle || seen.contains(handle))
            continue;
        seen.insert(handle);
        const QString address = handle->id.toCaseFolded();
        if (addresses.contains(address))
            continue;
        _MsgHandle *&held = others[address];
        if (!held || handle->rowid < held->rowid)
            held = handle;
    }
    QList<_MsgHandle *> senders = others.values();
    stableSort(senders, rowidLessThan<_MsgHandle>);
    people += senders;
    m_people = people;
    m_peopleHandles = handles.size();
    m_peopleMessages = messages.size();
    return m_people;
}

bool _MsgChat::hasParticipant(const _MsgHandle *handle) const
{
    if (!handle)
        return false;
    for (const _MsgHandle *participant : handles) {
        if (participant == handle)
            return true;
    }
    return false;
}

QList<_MsgMessage *> _MsgChat::sortedMessages() const
{
    return sortedByRowid<_MsgMessage>(messages);
}

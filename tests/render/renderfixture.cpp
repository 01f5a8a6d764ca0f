/*
 * Creates linked messaging records for tests and registers each one with a MsgData through its put
 * methods. Handles and chats are made first; message then links a new message to its chat and
 * sender and raises the chat's last date, and systemItem and attachment build on such a message.
 * sampleGroupConversation writes a JPEG and a vCard into a folder, then builds a two-handle chat
 * of four messages whose last two carry those files as attachments. The builder holds only a
 * reference to its MsgData, so that object must outlive it.
 */
#include "renderfixture.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <stdexcept>

_MsgHandle *ConversationBuilder::handle(qint64 rowid, const QString &address, const QString &name)
{
    auto *h = new _MsgHandle;
    h->rowid = rowid;
    h->id = address;
    h->uncanonicalized_id = address;
    h->_ct_name = name;
    m_data.putHandle(h);
    return h;
}

_MsgChat *ConversationBuilder::chat(qint64 rowid, const QString &identifier, const QList<_MsgHandle *> &handles)
{
    auto *c = new _MsgChat;
    c->rowid = rowid;
    c->guid = QStringLiteral("SMS;-;%1").arg(identifier);
    c->chat_identifier = identifier;
    c->service_name = QStringLiteral("SMS");
    // More than one handle gives style 43; one handle or none gives 45.
    c->style = handles.size() > 1 ? 43 : 45;
    for (_MsgHandle *h : handles)
        c->handles.insert(QString::number(h->rowid), h);
    m_data.putChat(c);
    return c;
}

_MsgMessage *ConversationBuilder::message(_MsgChat *chat, qint64 rowid, int date, const QString &text, _MsgHandle *from)
{
    auto *m = new _MsgMessage;
    m->rowid = rowid;
    m->key = rowid;
    m->guid = QStringLiteral("guid-%1").arg(rowid);
    m->text = text;
    m->date = date;
    m->editTraits().service = QStringLiteral("SMS");
    // A null sender makes the message a sent one, with is_from_me 1 and handle_id 0; any other
    // sender makes it received from that handle.
    m->is_from_me = from ? 0 : 1;
    m->handle = from;
    m->handle_id = from ? from->rowid : 0;
    m->chat = chat;
    // A null chat leaves the message unattached; otherwise the chat's last date becomes the
    // largest date among its messages, whatever order they are built in.
    if (chat) {
        chat->messages.insert(rowid, m);
        chat->_last = qMax(chat->_last, date);
    }
    m_data.putMessage(m);
    return m;
}

_MsgMessage *ConversationBuilder::systemItem(_MsgChat *chat, qint64 rowid, int date, int itemType, _MsgHandle *actor)
{
    // A system item is an ordinary message with no text and the actor as sender, with the item
    // type and a group title added on top.
    _MsgMessage *m = message(chat, rowid, date, QString(), actor);
    m->item_type = itemType;
    m->editTraits().group_title = QStringLiteral("Team");
    return m;
}

_MsgAttachment *ConversationBuilder::attachment(_MsgMessage *message, qint64 rowid, const QString &mimeType,
    const QString &localPath)
{
    auto *a = new _MsgAttachment;
    a->rowid = rowid;
    a->guid = QStringLiteral("att-%1").arg(rowid);
    a->mime_type = mimeType;
    // Only the file name of localPath goes into filename, under a fixed phone-style folder, while
    // localPath keeps the full location on disk.
    a->filename = QStringLiteral("~/Library/SMS/Attachments/00/%1").arg(QFileInfo(localPath).fileName());
    a->transfer_name = QFileInfo(localPath).fileName();
    a->localPath = localPath;
    m_data.putAttachment(a);
    message->attachments.insert(QString::number(rowid), a);
    // Each attachment appends one U+FFFC object replacement character to the text, so two
    // attachments add two of them.
    message->text += QChar(0xFFFC);
    return a;
}

SampleConversation sampleGroupConversation(ConversationBuilder &b, const QDir &folder)
{
    QImage photo(160, 120, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    const QString photoPath = folder.filePath("beach.jpg");
    const QString cardPath = folder.filePath("anne.vcf");
    QFile card(cardPath);
    // If either file cannot be written, this throws, so no test runs against a half-written
    // fixture.
    if (!photo.save(photoPath, "JPEG") || !card.open(QIODevice::WriteOnly)
        || card.write("BEGIN:VCARD\r\nFN:Anne Example\r\nTEL:+1 555 0100\r\nEMAIL:anne@example.org\r\nEND:VCARD\r\n") < 0)
        throw std::runtime_error("sampleGroupConversation: cannot write the attachment files");
    card.close();

    SampleConversation s;
    s.anne = b.handle(1, "+15550100", "Anne");
    s.bob = b.handle(2, "+15550101", "Bob");
    s.chat = b.chat(1, "team", {s.anne, s.bob});
    s.messages << b.message(s.chat, 1, sampleDate, QString("Morning! ") + QChar(0xE415), s.anne);
    // The received text ends in a single-unit code, and the sent one ends in a surrogate pair.
    s.messages << b.message(s.chat, 2, sampleDate + 30, QString("Hi both ") + QChar(0xD83D) + QChar(0xDE04), nullptr);
    _MsgMessage *withPhoto = b.message(s.chat, 3, sampleDate + 200, "Look at this", s.bob);
    b.attachment(withPhoto, 31, "image/jpeg", photoPath);
    _MsgMessage *withCard = b.message(s.chat, 4, sampleDate + 230, QString(), nullptr);
    b.attachment(withCard, 41, "text/x-vCard", cardPath);
    // The list holds all four messages in date order; the attachments are reached through their
    // messages.
    s.messages << withPhoto << withCard;
    return s;
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstring>

#include "msgguid.h"
#include "msgtraits.h"
#include "rowidhash.h"

class QFile;

// The shared message model: one record per message, chat, handle and
// attachment. Fields named in snake_case carry the columns of the iOS 6-and-later
// message database (a message's rarely used ones in its MsgTraits), so a
// record maps one to one onto a row of its table; the lowerCamelCase ones are
// the program's own. Every plain pointer inside a record is borrowed: MsgData
// owns the records, a record never deletes what it points to.
// Dates are seconds since 2001-01-01 00:00 UTC.

struct _MsgAttachment;
struct _MsgChat;
struct _MsgHandle;
struct _MsgMessage;

// The 16 bytes of a message's logic hash.
struct MsgDigest
{
    unsigned char bytes[16];

    // 32 lower-case hexadecimal digits, as logicHash() gives them.
    QString toHex() const;
    // The same digits as UTF-8 bytes, as the database stores them.
    QByteArray toHexBytes() const;
    // The digest that text spells in those digits; false for any other
    // text, which no logic hash equals.
    static bool fromHex(const QString &text, MsgDigest *digest);
    friend bool operator==(const MsgDigest &a, const MsgDigest &b)
    {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
    }
    // For map keys: the bytes of a digest are spread evenly already.
    quint32 keyHash() const
    {
        quint32 head;
        std::memcpy(&head, bytes, sizeof head);
        return head;
    }
};

// One phone number or e-mail address.
struct _MsgHandle
{
    _MsgHandle();

    // "Name (address)" with withNumber and a known name; else the name, or the
    // address when no name is known.
    QString displayName(bool withNumber) const;

    qint64 rowid;
    QString id;
    QString country;
    QString service;
    QString uncanonicalized_id;
    QString _ct_name; // the contact's name from the address book; empty when none
    QByteArray _photo; // the contact's photo (JPEG or PNG bytes); empty when none
};

// One attachment.
struct _MsgAttachment
{
    _MsgAttachment();

    // The path of a picture of this attachment whose larger side is 120 px, in
    // the user's private thumbnail cache. Made once when the source is a JPEG or
    // PNG picture; the returned file may not exist. The local file is read
    // only as openLocalFile() opens it.
    QString thumbnailPath() const;
    // The same from the local file, open for reading (openLocalFile): made
    // from what was opened, whatever stands at localPath now.
    QString thumbnailPath(QFile &localFile) const;
    // Opens the local file for reading as the source's files are read: a link
    // is followed only to a file inside localFolder, and a pipe or device is
    // refused without waiting on it; without a localFolder only a regular
    // file is read. False with the reason in `why` when the file is refused or
    // cannot be opened; false with an empty reason when there is no local
    // file or nothing stands there.
    bool openLocalFile(QFile &file, QString *why) const;

    qint64 rowid;
    QString guid;
    int created_date;
    int start_date;
    QString filename; // the file's path on the phone; may start with "/" or "~/"
    QString uti;
    QString mime_type;
    int transfer_state;
    int is_outgoing;
    QByteArray user_info;
    QString transfer_name;
    qint64 total_bytes;
    QString localPath; // the extracted file on this computer; empty when none
    // The source's folder that localPath lies in: a link there is followed
    // only to a file inside it. Empty: localPath is read only as a regular file.
    QString localFolder;
};

// One message.
struct _MsgMessage
{
    _MsgMessage();

    // The message's text as people see it: text, or where text is empty the
    // string kept in attributedBody (newer phones leave text NULL). Read only.
    QString bodyText() const;
    // What writers store in the text column: bodyText(), so that readers that
    // know no attributedBody show the text too (the blob is written as it is);
    // text itself where neither holds one, a null string for NULL.
    QString writtenText() const;
    // bodyText() without the U+FFFC marks of attachment places.
    QString plainText() const;
    // The one-line description: the plain text with one tag per attachment, or
    // the sentence of a system item followed by a line feed and its date.
    QString describe() const;
    // describe() with every emoji replaced by "[EMOJI]".
    QString listText() const;
    // The chat's name with numbers, plus " (sender)" in group chats; "unknown"
    // without a chat.
    QString senderLabel() const;
    // The attachments in ascending row-id order.
    QList<_MsgAttachment *> sortedAttachments() const;
    // 32 lower-case hexadecimal digits that recognise the same message across
    // databases, independently of row ids and GUIDs.
    QString logicHash() const;
    MsgDigest logicDigest() const;
    // The attributedBody column's blob (a typedstream archive), byte for byte
    // as it was set. A blob that archives the message's text is held, once
    // its row is complete, as the bytes around that text, shared with every
    // message whose blob has the same ones, beside a shared copy of the text.
    QByteArray attributedBody() const;
    void setAttributedBody(const QByteArray &blob);

    // The rarely used columns, shared with the messages of the same values.
    // Reading never copies the block; editTraits() gives the message a
    // copy of its own first where the block is shared.
    const MsgTraits &traits() const { return m_traits->traits; }
    MsgTraits &editTraits();
    // The step that ends a reader's filling of the row, whatever order its
    // columns came in: splits attributedBody around the text and puts the
    // traits into the process-wide set of distinct ones (where it has room).
    // editTraits() and setAttributedBody() open the row again. A MsgData
    // checks on its way out that no message it holds was left open
    // (MsgRowCheck).
    void completeRow();
    bool rowOpen() const { return m_rowOpen; }

private:
    // Holds blob, split around the text where it archives it.
    void splitAttributedBody(const QByteArray &blob);

public:
    // Members of 8 bytes first, then of 4, then those of single bytes: no
    // padding.
    qint64 rowid;
    QString text; // an attachment's place is marked by U+FFFC
    qint64 handle_id;
    // The attributedBody column, read through attributedBody(): the whole
    // blob, or where m_bodyText is not null, the bytes around that text
    // behind a 4-byte little-endian count of the bytes before it.
    QByteArray m_bodyFrame;
    QString m_bodyText;
    // Position key of the message order: the row id for a message read from a
    // message database; 2047483648 plus its row id in the recovery database for
    // a recovered one.
    qint64 key;
    _MsgHandle *handle; // the handle of handle_id; null when there is none
    _MsgChat *chat;
    QHash<QString, _MsgAttachment *> attachments; // keyed as the reader chooses
    _MsgHandle *otherHandle; // the handle of traits().other_handle
    // Never null: a default-constructed message shares the default block.
    QExplicitlySharedDataPointer<MsgTraitsBlock> m_traits;
    int type;
    int date;
    int date_read;
    int date_delivered;
    int is_from_me;
    int replace;
    // 0 an ordinary message; 1 member added, 2 conversation named, 3 member
    // left, 4 location sharing.
    int item_type;
    // True only for a deleted message read back from the recovery database.
    bool isDeleted;
    // The columns guid and account_guid; usually 8-4-4-4-12 hexadecimal
    // digits, held without a heap block (see MsgGuid).
    MsgGuid guid;
    MsgGuid account_guid;
    // Set by editTraits() and setAttributedBody(), cleared by completeRow().
    bool m_rowOpen;
};

namespace MsgRowCheck {

// When on (the readers' tests turn it on), a MsgData that is destroyed holding a message
// whose row was left open stops the process, naming the message.
void setFatal(bool fatal);
bool fatal();

} // namespace MsgRowCheck

// One conversation.
struct _MsgChat
{
    _MsgChat();

    // True when the chat's row says so (isGroupRow()), or when people() holds
    // more than one: a group that lists one person while another wrote in it
    // is a group. What the faces go by.
    bool isGroup() const;
    // True when the chat's own row is a group's: its style says so (43), or
    // it lists more than one participant. What the writers and the recovery
    // go by.
    bool isGroupRow() const;
    // display_name when set; else the participants' names joined by ", " where
    // it lists two or more, else those of people(); without people the
    // chat_identifier, and "Unknown" without one.
    QString displayName(bool withNumbers) const;
    // The non-null handles in ascending row-id order.
    QList<_MsgHandle *> sortedHandles() const;
    // The participants in ascending row-id order, then the handles that its
    // messages name and it does not list (one who left it), one per address
    // (compared without case), in ascending row-id order. Worked out again
    // only when the count of participants or messages changed.
    QList<_MsgHandle *> people() const;
    // True when the handle is one of the participants; a message's sender
    // may be none (one who left a group).
    bool hasParticipant(const _MsgHandle *handle) const;
    // The non-null messages in ascending row-id order.
    QList<_MsgMessage *> sortedMessages() const;

    qint64 rowid; // negative for an iOS 5 iMessage chat or a made-up chat
    QString guid;
    int style; // 45 ('-') one-to-one, 43 ('+') group
    int state;
    QString account_id;
    QByteArray properties;
    QString chat_identifier;
    QString service_name;
    QString room_name;
    QString account_login;
    int is_archived;
    QString last_addressed_handle;
    QString display_name;
    int _last; // date of the newest message
    QString group_id;
    QHash<QString, _MsgHandle *> handles; // the participants, keyed as the reader chooses
    RowidHash<_MsgMessage> messages; // by the message's rowid

private:
    // people() as last worked out, for these counts of handles and messages.
    mutable QList<_MsgHandle *> m_people;
    mutable int m_peopleHandles = -1;
    mutable int m_peopleMessages = -1;
};

// Borrowed message pointers; valid while the MsgData holding them lives.
typedef QList<_MsgMessage *> MsgMessageList;

// The chats of one source that share one chat_identifier.
struct ChatGroup
{
    QList<_MsgChat *> chats; // borrowed
    int last = 0; // the greatest _last among them
};

/*
 * Tests how message, chat, handle and attachment rows are turned into text and into a logic hash.
 * The helpers create rows with new, register them with a MsgData through its put methods, and link
 * them by setting fields such as chat, handle and the attachments map. Each test builds its own
 * MsgData, sets the stored columns and reads derived values such as describe, listText, bodyText,
 * senderLabel and logicHash. initTestCase first fixes the zone and locale, so the date texts are
 * predictable. Blobs are built with streamtypedBody.
 */
#include "msgdata.h"
#include "streamtypedbody.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QtTest>

#include <ctime>

namespace {

// Creates a handle with the given row id, address and contact name, and registers it with data.
_MsgHandle *addHandle(MsgData &data, qint64 rowid, const QString &id, const QString &name)
{
    auto *handle = new _MsgHandle;
    handle->rowid = rowid;
    handle->id = id;
    handle->_ct_name = name;
    data.putHandle(handle);
    return handle;
}

_MsgAttachment *addAttachment(MsgData &data, _MsgMessage *message, qint64 rowid, const QString &mimeType,
    const QString &filename = QString())
{
    auto *attachment = new _MsgAttachment;
    attachment->rowid = rowid;
    attachment->mime_type = mimeType;
    attachment->filename = filename;
    data.putAttachment(attachment);
    // The map key is text built from the row id, so key order can differ from numeric row-id
    // order, which is what the sorting checks rely on.
    message->attachments.insert(QStringLiteral("part-%1").arg(rowid), attachment);
    return attachment;
}

_MsgMessage *addMessage(MsgData &data, qint64 rowid)
{
    auto *message = new _MsgMessage;
    message->rowid = rowid;
    // key is set equal to the row id.
    message->key = rowid;
    data.putMessage(message);
    return message;
}

// U+FFFC, the object replacement character, which a message text holds where an attachment sits.
const QChar objectReplacement(0xFFFC);

} // namespace

class TestMsgTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void handleName_data();
    void handleName();
    void chatNameAndSenderLabel();
    void chatPeople_data();
    void chatPeople();
    void chatPeopleFollowNewMessages();
    void describeOrdinary_data();
    void describeOrdinary();
    void textFromAttributedBody_data();
    void textFromAttributedBody();
    void attributedBodyHeldByteForByte_data();
    void attributedBodyHeldByteForByte();
    void describeSystemItem_data();
    void describeSystemItem();
    void listTextReplacesEmoji();
    void sortedAttachments();

    void logicHashValues();
    void logicHashIgnoresWhatItShould();
    void logicHashSystemItems();
    void logicHashOfAttributedBody_data();
    void logicHashOfAttributedBody();
};

// Dates are shown in local time with the C locale's names, whatever the
// user's language: a half-hour zone and German make mistakes visible.
void TestMsgTexts::initTestCase()
{
    // tzset makes the new TZ take effect. Kolkata's +5:30 offset puts the 2001 epoch at 5:30 AM in
    // the expected texts.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    // German becomes the default locale. The expected month names stay English, so any use of the
    // default locale would show.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestMsgTexts::handleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("withNumber");
    QTest::addColumn<QString>("withoutNumber");

    // With a name, withNumber gives "name (address)" and withoutNumber gives the name alone. With
    // no name, both give the address.
    QTest::newRow("name known") << "Anna Berg" << "+4915112345678" << "Anna Berg (+4915112345678)" << "Anna Berg";
    QTest::newRow("no name") << "" << "a@b.example" << "a@b.example" << "a@b.example";
    // The percent placeholders must come out unchanged, which would fail if the name were used as
    // an arg format.
    QTest::newRow("placeholders in the name stay") << "%2 %1" << "+1" << "%2 %1 (+1)" << "%2 %1";
}

void TestMsgTexts::handleName()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    _MsgHandle handle;
    handle._ct_name = name;
    handle.id = address;
    QTEST(handle.displayName(true), "withNumber");
    QTEST(handle.displayName(false), "withoutNumber");
}

void TestMsgTexts::chatNameAndSenderLabel()
{
    MsgData data;
    auto *chat = new _MsgChat;
    chat->rowid = 1;
    data.putChat(chat);
    auto *message = addMessage(data, 1);
    // With no chat the label is lower-case unknown. Once the message is in a chat with no handles
    // and no display name, the chat's name Unknown is used.
    QCOMPARE(message->senderLabel(), QString("unknown"));
    message->chat = chat;
    QCOMPARE(chat->displayName(true), QString("Unknown"));
    QCOMPARE(message->senderLabel(), QString("Unknown"));

    chat->display_name = "Team";
    // A display name overrides the name built from the handles. It is cleared again so the
    // handle-based names can be checked.
    QCOMPARE(chat->displayName(false), QString("Team"));
    chat->display_name.clear();

    _MsgHandle *bob = addHandle(data, 7, "+2", "Bob");
    _MsgHandle *mail = addHandle(data, 3, "a@b.example", "");
    chat->handles.insert("zzz", bob);
    message->handle = bob;
    QCOMPARE(message->senderLabel(), QString("Bob (+2)")); // one-to-one: the chat's name alone

    chat->handles.insert("aaa", mail);
    chat->handles.insert("null", nullptr);
    // Handles in row-id order, null entries skipped.
    QCOMPARE(chat->displayName(true), QString("a@b.example, Bob (+2)"));
    QCOMPARE(chat->displayName(false), QString("a@b.example, Bob"));
    // In a group, a received message's label is the chat name with numbers, followed by the
    // sender's name without number in brackets. With no handle, the label is the chat name alone.
    QCOMPARE(message->senderLabel(), QString("a@b.example, Bob (+2) (Bob)"));
    message->handle = mail;
    QCOMPARE(message->senderLabel(), QString("a@b.example, Bob (+2) (a@b.example)"));
    message->handle = nullptr;
    QCOMPARE(message->senderLabel(), QString("a@b.example, Bob (+2)"));
}

void TestMsgTexts::chatPeople_data()
{
    // Handles by index: 0 Anne (+1, row 1), 1 Bob (+2, row 2), 2 a@b.example
    // (row 3), 3 A@B.example (row 4, the same address); -1 a message without
    // handle (sent in a group).
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<QList<int>>("senders"); // one message each
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("groupRow");
    QTest::addColumn<QString>("name");

    const QList<int> none;
    QTest::newRow("one-to-one") << QList<int>{0} << QList<int>{0, -1, 0} << 45 << "+1" << false << false << "Anne";
    QTest::newRow("two listed") << QList<int>{1, 0} << QList<int>{0} << 45 << "chat1" << true << true << "Anne, Bob";
    // Style 43 with a single listed person makes both flags true. In every other row, groupRow
    // needs two listed people.
    QTest::newRow("style says group, one listed")
        << QList<int>{0} << QList<int>{0, -1} << 43 << "chat1" << true << true << "Anne";
    // A writer who is not listed still makes the chat a group and follows the listed people in the
    // name, but does not make groupRow true.
    QTest::newRow("one listed, another wrote") << QList<int>{1} << QList<int>{1, 0, -1, 0} << 45 << "+2" << true
                                               << false << "Bob, Anne";
    QTest::newRow("two listed, a third wrote")
        << QList<int>{0, 1} << QList<int>{2} << 43 << "chat1" << true << true << "Anne, Bob";
    // With no one listed, the writers decide. One person is not a group; two are, named in row-id
    // order.
    QTest::newRow("lists nobody, one wrote") << none << QList<int>{1, 1} << 45 << "+2" << false << false << "Bob";
    QTest::newRow("lists nobody, two wrote") << none << QList<int>{1, 0} << 45 << "+2" << true << false
                                             << "Anne, Bob";
    // Two handles whose addresses differ only in case count as one person, so the chat is not a
    // group.
    QTest::newRow("one address in two cases") << QList<int>{2} << QList<int>{3, 2} << 45 << "a@b.example" << false
                                              << false << "a@b.example";
    // A chat with nobody but the owner is named by its identifier. With no identifier either, it
    // is named Unknown.
    QTest::newRow("lists nobody, sent only") << none << QList<int>{-1} << 45 << "+3" << false << false << "+3";
    QTest::newRow("nobody and no identifier") << none << none << 45 << "" << false << false << "Unknown";
}

// Who is in a chat: its participants and the people its messages name; a
// chat of more than one person is a group, whatever it lists.
void TestMsgTexts::chatPeople()
{
    QFETCH(QList<int>, listed);
    QFETCH(QList<int>, senders);
    QFETCH(int, style);
    QFETCH(QString, identifier);
    QFETCH(bool, group);
    QFETCH(bool, groupRow);
    QFETCH(QString, name);

    MsgData data;
    const QList<_MsgHandle *> handles = {addHandle(data, 1, "+1", "Anne"), addHandle(data, 2, "+2", "Bob"),
                                         addHandle(data, 3, "a@b.example", ""), addHandle(data, 4, "A@B.example", "")};
    auto *chat = new _MsgChat;
    chat->rowid = 1;
    chat->style = style;
    chat->chat_identifier = identifier;
    data.putChat(chat);
    for (int index : listed)
        chat->handles.insert(QString::number(handles[index]->rowid), handles[index]);
    for (int i = 0; i < senders.size(); ++i) {
        _MsgMessage *message = addMessage(data, i + 1);
        message->chat = chat;
        message->handle = senders[i] < 0 ? nullptr : handles[senders[i]];
        chat->messages.insert(message->rowid, message);
    }
    QCOMPARE(chat->isGroup(), group);
    QCOMPARE(chat->isGroupRow(), groupRow);
    QCOMPARE(chat->displayName(false), name);
    // Each received message of a group names its own sender in the list.
    for (const _MsgMessage *message : chat->sortedMessages()) {
        // Sent messages, and every message outside a group, must get the chat name with numbers.
        const QString label = message->senderLabel();
        if (group && message->handle)
            QVERIFY2(label.endsWith(QStringLiteral(" (%1)").arg(message->handle->displayName(false))), qPrintable(label));
        else
            QCOMPARE(label, chat->displayName(true));
    }
}

// The people are worked out again when a message comes or goes.
void TestMsgTexts::chatPeopleFollowNewMessages()
{
    MsgData data;
    _MsgHandle *anne = addHandle(data, 1, "+1", "Anne");
    _MsgHandle *bob = addHandle(data, 2, "+2", "Bob");
    auto *chat = new _MsgChat;
    chat->rowid = 1;
    data.putChat(chat);
    chat->handles.insert("1", anne);
    _MsgMessage *first = addMessage(data, 1);
    first->chat = chat;
    first->handle = anne;
    chat->messages.insert(1, first);
    QVERIFY(!chat->isGroup());
    // While only Anne writes, people lists her alone.
    QCOMPARE(chat->people(), QList<_MsgHandle *>({anne}));

    _MsgMessage *second = addMessage(data, 2);
    second->chat = chat;
    second->handle = bob;
    chat->messages.insert(2, second);
    // Bob's message, added straight to the messages map with no other call, makes the chat a group
    // at once.
    QVERIFY(chat->isGroup());
    QCOMPARE(chat->people(), QList<_MsgHandle *>({anne, bob}));
    QCOMPARE(chat->displayName(true), QString("Anne (+1), Bob (+2)"));

    // Removing the message undoes that, so people and the name follow the current map.
    chat->messages.remove(2);
    QVERIFY(!chat->isGroup());
    QCOMPARE(chat->displayName(true), QString("Anne (+1)"));
}

void TestMsgTexts::describeOrdinary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("mimeTypes"); // in row-id order
    QTest::addColumn<QString>("expected");

    const QString mark(objectReplacement);
    // describe trims the text. plainText only drops U+FFFC and keeps the spaces, as the check
    // against text shows.
    QTest::newRow("plain text") << "  Hello " << QStringList() << "Hello";
    // A text that is only a mark gives just the tag, with no leading space.
    QTest::newRow("only a mark and a picture") << mark << QStringList{"image/jpeg"} << "[IMAGE]";
    QTest::newRow("marks removed inside text") << "a" + mark + "b" + mark << QStringList() << "ab";
    // MIME types match regardless of case. text/x-vcard and text/vcard both give VCARD, and
    // text/plain or an empty type give ATTA.
    QTest::newRow("every tag in row-id order") << "See"
        << QStringList{"IMAGE/PNG", "video/quicktime", "Audio/AMR", "text/x-vCard", "TEXT/VCARD", "text/plain", ""}
        << "See [IMAGE] [VIDEO] [AUDIO] [VCARD] [VCARD] [ATTA] [ATTA]";
    // text/vcard2 starts like text/vcard but must not match it.
    QTest::newRow("vcard needs the whole type") << "" << QStringList{"text/vcard2"} << "[ATTA]";
}

void TestMsgTexts::describeOrdinary()
{
    QFETCH(QString, text);
    QFETCH(QStringList, mimeTypes);
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    message->text = text;
    // Row ids run against the order of the hash keys.
    for (int i = 0; i < mimeTypes.size(); ++i)
        addAttachment(data, message, 100 + i, mimeTypes[i]);
    QTEST(message->describe(), "expected");
    QCOMPARE(message->plainText(), QString(text).remove(objectReplacement));
}

void TestMsgTexts::textFromAttributedBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("mimeTypes");
    QTest::addColumn<QString>("bodyText");
    QTest::addColumn<QString>("listText");

    const QString mark(objectReplacement);
    // With NULL text the string comes from the blob. The list text replaces the emoji with
    // [EMOJI].
    QTest::newRow("text NULL, the body holds it") << QString() << streamtypedBody("Hi \xf0\x9f\x98\x80 there")
                                                << QStringList() << QString::fromUtf8("Hi \xf0\x9f\x98\x80 there")
                                                << "Hi [EMOJI] there";
    // Empty text also falls back to the blob. The mark stays in bodyText and becomes the
    // attachment's tag in listText.
    QTest::newRow("empty text, body with a picture's place")
        << "" << streamtypedBody(("Look" + mark).toUtf8()) << QStringList{"image/jpeg"} << "Look" + mark
        << "Look [IMAGE]";
    QTest::newRow("stored text wins") << "stored" << streamtypedBody("body") << QStringList() << "stored" << "stored";
    // A blob cut to 40 bytes decodes to nothing, giving empty texts rather than a failure.
    QTest::newRow("malformed body gives no text")
        << QString() << streamtypedBody("cut").left(40) << QStringList() << "" << "";
    QTest::newRow("no body") << QString() << QByteArray() << QStringList() << "" << "";
}

void TestMsgTexts::textFromAttributedBody()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, mimeTypes);
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    message->text = text;
    message->setAttributedBody(body);
    for (int i = 0; i < mimeTypes.size(); ++i)
        addAttachment(data, message, 100 + i, mimeTypes[i]);
    QTEST(message->bodyText(), "bodyText");
    QTEST(message->listText(), "listText");
    // Fetched here for the plainText check below.
    QFETCH(QString, bodyText);
    QCOMPARE(message->plainText(), QString(bodyText).remove(objectReplacement));
    // Reading never changes the stored columns.
    QCOMPARE(message->text, text);
    QCOMPARE(message->attributedBody(), body);
}

void TestMsgTexts::attributedBodyHeldByteForByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("archivesText"); // the blob holds the text's UTF-8
    QTest::addColumn<bool>("sharesFrame"); // with the blob of another text of as many bytes

    const QString accented = QString::fromUtf8("r\xc3\xa9" "cup\xc3\xa9" "r\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80");
    // archivesText rows hold the text's UTF-8 in the blob. sharesFrame rows are also used to build
    // a second blob from another text of the same byte size.
    QTest::newRow("text archived in its body") << "Dinner at eight?" << streamtypedBody("Dinner at eight?") << true << true;
    QTest::newRow("accents and an emoji") << accented << streamtypedBody(accented.toUtf8()) << true << true;
    QTest::newRow("an attachment's mark") << QString(objectReplacement) + " Look"
                                          << streamtypedBody((QString(objectReplacement) + " Look").toUtf8()) << true << true;
    QTest::newRow("a long text") << QString(400, QLatin1Char('w')) << streamtypedBody(QByteArray(400, 'w'), 2) << true << true;
    // A one-letter text is archived but is not used for the shared-frame check.
    QTest::newRow("a short text also found in the frame") << "S" << streamtypedBody("S") << true << false;
    // A blob holding some other text must not be taken as archiving the stored one.
    QTest::newRow("body of another text") << "stored text" << streamtypedBody("body text") << false << false;
    QTest::newRow("no text") << QString() << streamtypedBody("Only in the body") << false << false;
    QTest::newRow("a cut body") << "cut" << streamtypedBody("cut").left(40) << false << false;
    QTest::newRow("no body") << "text" << QByteArray() << false << false;
    QTest::newRow("empty, not NULL, body") << "text" << QByteArray("") << false << false;
    // The lone surrogate has no valid UTF-8 form and the blob holds ?x, so the blob must not count
    // as archiving the text.
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + "x" << streamtypedBody("?x") << false << false;
}

void TestMsgTexts::attributedBodyHeldByteForByte()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, body);
    QFETCH(bool, archivesText);
    QFETCH(bool, sharesFrame);
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    message->text = text;
    message->setAttributedBody(body);
    // Whatever the storage, the blob read back must equal the one set, including whether it is
    // null.
    QCOMPARE(message->attributedBody(), body);
    QCOMPARE(message->attributedBody().isNull(), body.isNull());
    QCOMPARE(message->text, text);
    // Blobs that archive their texts keep only the bytes around them.
    QCOMPARE(!message->m_bodyText.isNull(), archivesText);

    // Set before its text, the blob is held the same way once the row is
    // complete.
    _MsgMessage early;
    early.setAttributedBody(body);
    early.text = text;
    // completeRow runs once text is set, and the early blob must then be held like the first
    // message's.
    early.completeRow();
    QCOMPARE(early.attributedBody(), body);
    QCOMPARE(!early.m_bodyText.isNull(), archivesText);
    // Equal frame pointers mean both messages hold a single copy of the bytes around the text.
    if (archivesText)
        QVERIFY(early.m_bodyFrame.constData() == message->m_bodyFrame.constData());

    // A text changed afterwards, or a copy, gives back the same blob.
    const _MsgMessage copy(*message);
    // Changing the text after the blob is set must not change the blob returned. bodyText then
    // follows the new stored text.
    message->text = QStringLiteral("changed");
    QCOMPARE(message->attributedBody(), body);
    QCOMPARE(copy.attributedBody(), body);
    QCOMPARE(message->bodyText(), QStringLiteral("changed"));

    // Another message whose text has as many bytes shares those bytes.
    if (sharesFrame) {
        QString other = text;
        int letter = 0;
        // Finds the first ASCII letter. Swapping it for another ASCII letter keeps the UTF-8 size.
        // In the accented row, r at index 0 becomes w. In the mark row, the L at index 2 becomes
        // w. In the 400-w row, the first w becomes v.
        while (other.at(letter).unicode() >= 0x80 || !other.at(letter).isLetter())
            ++letter;
        other[letter] = other.at(letter) == QLatin1Char('w') ? QLatin1Char('v') : QLatin1Char('w');
        QCOMPARE(other.toUtf8().size(), text.toUtf8().size());
        _MsgMessage *second = addMessage(data, 2);
        second->text = other;
        // The long text's blob takes the extra argument 2, so it is picked again here from the
        // blob's size above 400 bytes.
        second->setAttributedBody(streamtypedBody(other.toUtf8(), body.size() > 400 ? 2 : 0));
        QCOMPARE(second->attributedBody(), streamtypedBody(other.toUtf8(), body.size() > 400 ? 2 : 0));
        // Pointer equality shows the frame is stored once for both messages.
        QVERIFY2(second->m_bodyFrame.constData() == copy.m_bodyFrame.constData(),
                 "blobs of one frame hold it once");
    }
}

void TestMsgTexts::describeSystemItem_data()
{
    QTest::addColumn<int>("itemType");
    QTest::addColumn<QString>("handleName"); // "-" for no handle (the owner)
    QTest::addColumn<QString>("otherName");
    QTest::addColumn<QString>("groupTitle");
    QTest::addColumn<int>("shareStatus");
    QTest::addColumn<int>("date");
    QTest::addColumn<QString>("expected");

    // Dates are phone seconds shown in Kolkata time, so 0 is 5:30 AM on 1 January 2001.
    const QString epoch = "\n01 Jan 2001 5:30 AM";
    QTest::newRow("member added") << 1 << "Anna" << "Ben" << "" << 0 << 0
                                  << "Anna Added Ben to the conversation." + epoch;
    // 13 * 3600 = 46800 s puts it at 18:30, shown as 6:30 PM. With no handle, the actor is You.
    QTest::newRow("owner adds, afternoon") << 1 << "-" << "Ben" << "" << 0 << 13 * 3600
                                           << "You Added Ben to the conversation.\n01 Jan 2001 6:30 PM";
    // 9300 s is 2 h 35 min after the epoch, 8:05 AM local. Neither %2 nor the title's %1 and
    // quotes are changed.
    QTest::newRow("named, placeholders stay") << 2 << "%2" << "-" << "%1 \"x\"" << 0 << 9300
                                              << "%2 named the conversation \"%1 \"x\"\".\n01 Jan 2001 8:05 AM";
    // -19860 s is 5 h 31 min before the epoch, one minute before local midnight, so the date falls
    // back to 31 Dec 2000.
    QTest::newRow("member left, day before") << 3 << "Ben" << "-" << "" << 0 << -19860
                                             << "Ben left the conversation.\n31 Dec 2000 11:59 PM";
    QTest::newRow("sharing started") << 4 << "Anna" << "Ben" << "" << 0 << 0
                                     << "Anna started sharing location with Ben." + epoch;
    // share_status 1 gives stopped and 0 gives started. With no other handle, the other party is
    // You.
    QTest::newRow("sharing stopped, no other handle") << 4 << "Anna" << "-" << "" << 1 << 0
                                                      << "Anna stopped sharing location with You." + epoch;
    // Type 9 gives the generic line.
    QTest::newRow("other type") << 9 << "Anna" << "Ben" << "" << 0 << 0 << "System Information." + epoch;
}

void TestMsgTexts::describeSystemItem()
{
    QFETCH(int, itemType);
    QFETCH(QString, handleName);
    QFETCH(QString, otherName);
    QFETCH(QString, groupTitle);
    QFETCH(int, shareStatus);
    QFETCH(int, date);
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    message->item_type = itemType;
    message->editTraits().group_title = groupTitle;
    message->editTraits().share_status = shareStatus;
    message->date = date;
    // Set so the test shows a system item's description does not use its text.
    message->text = "ignored";
    if (handleName != "-")
        message->handle = addHandle(data, 1, "+491", handleName);
    if (otherName != "-")
        message->otherHandle = addHandle(data, 2, "+492", otherName);
    QTEST(message->describe(), "expected");
}

void TestMsgTexts::listTextReplacesEmoji()
{
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    // Two U+1F600 written as surrogate pairs and the private-use U+E415 each become one [EMOJI].
    // The GIF then adds [IMAGE] after a space.
    message->text = "Hi " + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") + QChar(0xE415);
    addAttachment(data, message, 1, "image/gif");
    QCOMPARE(message->listText(), QString("Hi [EMOJI][EMOJI][EMOJI] [IMAGE]"));
    message->item_type = 2;
    message->editTraits().group_title = QChar(0x2714);
    // As a naming item, the title's U+2714 is also replaced. With no handle, the actor is You.
    QCOMPARE(message->listText(), QString("You named the conversation \"[EMOJI]\".\n01 Jan 2001 5:30 AM"));
}

void TestMsgTexts::sortedAttachments()
{
    MsgData data;
    _MsgMessage *message = addMessage(data, 1);
    QVERIFY(message->sortedAttachments().isEmpty());
    // The row ids include a negative one and one above 2^31, so sorting must be numeric over 64
    // bits. The null entry must be left out.
    for (qint64 rowid : QList<qint64>{30, -2, 7, 5000000000LL})
        addAttachment(data, message, rowid, "");
    message->attachments.insert("null", nullptr);
    QList<qint64> ids;
    for (const _MsgAttachment *a : message->sortedAttachments())
        ids.append(a->rowid);
    QCOMPARE(ids, (QList<qint64>{-2, 7, 30, 5000000000LL}));
}

// Expected digests worked out by hand: MD5 over the address, the date as 4
// little-endian bytes, the low byte of is_from_me, the plain text and the
// lower-cased file names sorted by UTF-16 units, with nothing between.
void TestMsgTexts::logicHashValues()
{
    MsgData data;
    _MsgMessage *m = addMessage(data, 1);
    m->handle = addHandle(data, 1, "+4915112345678", "Anna");
    m->date = 100000;
    m->is_from_me = 1;
    m->text = "Hi " + QString(objectReplacement) + "there";
    // Only the last path component counts, lower-cased, as logicHashIgnoresWhatItShould also
    // shows. This row gives img_0002.jpg.
    addAttachment(data, m, 1, "", "~/Library/SMS/Attachments/ab/IMG_0002.JPG");
    addAttachment(data, m, 2, "", "/var/mobile/x/b.png");
    addAttachment(data, m, 3, "", "");
    addAttachment(data, m, 4, "", "Zeta.gif");
    QCOMPARE(m->logicHash(), QString("c5513458a7a4dc8d9bcae40915d83470"));

    // No handle, a negative date, received; the names sort by UTF-16 units, so
    // U+1F600 (D83D DE00) comes before U+FF01.
    _MsgMessage *n = addMessage(data, 2);
    // A negative date checks the four little-endian bytes of a value below zero.
    n->date = -5;
    addAttachment(data, n, 5, "", QString::fromUtf8("/a/\xEF\xBC\x81.png"));
    addAttachment(data, n, 6, "", QString::fromUtf8("/a/\xF0\x9F\x98\x80.png"));
    addAttachment(data, n, 7, "", QString::fromUtf8("/a/\xC3\x89MOJI.PNG"));
    QCOMPARE(n->logicHash(), QString("77e59d056ace93414cd5fdaa3d21342b"));

    _MsgMessage *low = addMessage(data, 3);
    low->handle = addHandle(data, 2, "a@b.c", "");
    // 257 is 0x101, so its low byte is 1.
    low->is_from_me = 257; // only the low byte counts
    low->text = "x";
    QCOMPARE(low->logicHash(), QString("e120be1531417c55a7900386ee8241ad"));
}

void TestMsgTexts::logicHashIgnoresWhatItShould()
{
    MsgData data;
    _MsgHandle *handle = addHandle(data, 1, "+491", "");
    _MsgHandle *sameAddress = addHandle(data, 2, "+491", "Other name");
    _MsgMessage *a = addMessage(data, 1);
    a->handle = handle;
    a->guid = "G1";
    a->date = 500;
    a->text = "text" + QString(objectReplacement);
    addAttachment(data, a, 1, "image/jpeg", "/x/One.JPG");
    addAttachment(data, a, 2, "image/jpeg", "/y/two.png");

    _MsgMessage *b = addMessage(data, 2);
    b->handle = sameAddress;
    b->guid = "G2";
    b->date = 500;
    b->text = QString(objectReplacement) + "te" + QString(objectReplacement) + "xt";
    addAttachment(data, b, 3, "", "/other/TWO.PNG");
    addAttachment(data, b, 4, "", "one.jpg");
    // The guid, the handle's name, the MIME types, the attachments' row order, their directories,
    // the case of their names and where the marks sit all differ. None of these may change the
    // hash.
    QCOMPARE(a->logicHash(), b->logicHash());

    // Each of is_from_me, the presence of a handle and the date must change the hash.
    b->is_from_me = 1;
    QVERIFY2(a->logicHash() != b->logicHash(), "sent and received must differ");
    b->is_from_me = 0;
    b->handle = nullptr;
    QVERIFY(a->logicHash() != b->logicHash());
    b->handle = sameAddress;
    b->date = 501;
    QVERIFY(a->logicHash() != b->logicHash());
}

void TestMsgTexts::logicHashSystemItems()
{
    MsgData data;
    _MsgMessage *a = addMessage(data, 1);
    a->item_type = 1;
    a->guid = "ABC-GUID";
    a->date = 1;
    a->text = "a";
    QCOMPARE(a->logicHash(), QString("e3dc0f752f5528bd6533680f4312e2c2"));
    _MsgMessage *b = addMessage(data, 2);
    b->item_type = 3;
    b->guid = "ABC-GUID";
    b->date = 99;
    b->is_from_me = 1;
    // Item types 1 and 3 with one GUID must hash alike, despite different dates, text and
    // is_from_me.
    QCOMPARE(a->logicHash(), b->logicHash());
    b->guid = "ABC-GUIE";
    QVERIFY(a->logicHash() != b->logicHash());
    // A GUID held in its compact form hashes as the text it was set from.
    for (const QString &guid : {QString("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1F1"),
                                QString("0d1d2d3d-abcd-4ef0-8a9b-00000000a1f1")}) {
        b->guid = guid;
        // The expected value is the lower-case hex MD5 of the GUID text alone, so each case gives
        // its own hash.
        const QByteArray md5 = QCryptographicHash::hash(guid.toUtf8(), QCryptographicHash::Md5);
        QCOMPARE(b->logicHash(), QString::fromLatin1(md5.toHex()));
    }
}

// Where text is empty the string of attributedBody takes its place; a stored
// text keeps the hash it always had, whatever the body holds.
void TestMsgTexts::logicHashOfAttributedBody_data()
{
    QTest::addColumn<QString>("textA");
    QTest::addColumn<QByteArray>("bodyA");
    QTest::addColumn<QString>("textB");
    QTest::addColumn<QByteArray>("bodyB");
    QTest::addColumn<bool>("same");

    const QByteArray test3 = streamtypedBody("Test 3");
    // Different body strings must give different hashes.
    QTest::newRow("two body-only messages, other strings") << QString() << test3 << QString()
                                                           << streamtypedBody("Noter test") << false;
    // An empty stored text counts as missing, so the body string is used, and Test 3 differs from
    // Test 4.
    QTest::newRow("body-only against empty text and body") << QString() << test3 << "" << streamtypedBody("Test 4")
                                                           << false;
    QTest::newRow("two body-only messages, one string") << QString() << test3 << "" << test3 << true;
    // A body-only message hashes like one that stores the same text and has no body.
    QTest::newRow("body-only and the same stored text") << QString() << test3 << "Test 3" << QByteArray() << true;
    QTest::newRow("stored text, the body does not count") << "stored" << test3 << "stored" << QByteArray() << true;
    QTest::newRow("stored text, other bodies") << "stored" << test3 << "stored" << streamtypedBody("x") << true;
    // A body cut to 60 bytes hashes as if there were no body.
    QTest::newRow("body that does not decode, as no body")
        << QString() << test3.left(60) << QString() << QByteArray() << true;
    // A body holding only U+FFFC as UTF-8 gives an empty text once the mark is dropped.
    QTest::newRow("attachment's place only, as an empty text")
        << QString() << streamtypedBody("\xef\xbf\xbc") << QString() << QByteArray() << true;
}

void TestMsgTexts::logicHashOfAttributedBody()
{
    QFETCH(QString, textA);
    QFETCH(QByteArray, bodyA);
    QFETCH(QString, textB);
    QFETCH(QByteArray, bodyB);
    QFETCH(bool, same);
    MsgData data;
    _MsgHandle *handle = addHandle(data, 1, "+491", "");
    _MsgMessage *a = addMessage(data, 1);
    _MsgMessage *b = addMessage(data, 2);
    // Handle, date and is_from_me are shared, so only the text and the body can differ.
    for (_MsgMessage *m : {a, b}) {
        m->handle = handle;
        m->date = 600000000;
        m->is_from_me = 1;
    }
    a->text = textA;
    a->setAttributedBody(bodyA);
    b->text = textB;
    b->setAttributedBody(bodyB);
    QCOMPARE(a->logicHash() == b->logicHash(), same);
}

QTEST_GUILESS_MAIN(TestMsgTexts)
#include "tst_msgtexts.moc"

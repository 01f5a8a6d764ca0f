/*
 * Tests the main window's models and views. ItemModelMain is the source tree of device and backup
 * roots with their phones, backups and conversations. ItemModelSms is the message list with its
 * four columns, roles and type-ahead matching. MessageTextDelegate draws Content cells. MyTreeView
 * and MyListView forward selection and menu events as signals. Records are built with the uitest
 * helpers and turned into conversation nodes with rebuildChatNodes() before the model is read.
 * Several tests run QAbstractItemModelTester alongside, so every change is checked for model
 * consistency. Pictures are compared with resources scaled to 18 pixels wide, as the models scale
 * them.
 */
#include "backupmanifest.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagetextdelegate.h"
#include "mylistview.h"
#include "mytreeview.h"
#include "uitestrecords.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QContextMenuEvent>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTranslator>
#include <QtTest>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in a free function ahead of the
// using-directive.
static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

using namespace uitest;

class TestUiModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void treeBaseEdges();
    void sourceTreeUnderTester();
    void backupNodes();
    void sourceTreeRoles_data();
    void sourceTreeRoles();
    void chatPictureShowsItsPeople();
    void smsModelUnderTester();
    void smsRoles_data();
    void smsRoles();
    void smsContentIsOneLine_data();
    void smsContentIsOneLine();
    void smsIndexOfRow_data();
    void smsIndexOfRow();
    void smsTypeAheadAsQtsList_data();
    void smsTypeAheadAsQtsList();
    void smsMatchAfterUnmatched();
    void smsFirstKeyMakesFewTexts_data();
    void smsFirstKeyMakesFewTexts();
    void smsContentInItsDirection_data();
    void smsContentInItsDirection();
    void viewsReportSelectionAndMenus();

private:
    QTranslator m_translator;
};

namespace {

// The foreground both models give recovered rows and chats. Comparisons include the alpha.
const QColor kRed(255, 0, 0, 255);

// A Content cell of the given width as the list draws it.
QImage drawnCell(const QString &text, int width)
{
    QStringListModel model({text});
    MessageTextDelegate delegate;
    // 23 pixels high, the row height ItemModelSms reports through SizeHintRole.
    QImage image(width, 23, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled;
    option.textElideMode = Qt::ElideRight;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The delegate reads the text from the model's DisplayRole, as it does in the message list.
    delegate.paint(&painter, option, model.index(0));
    return image;
}

// The first and last columns holding ink, -1 when none.
QPair<int, int> inkColumns(const QImage &image)
{
    // A column counts as inked once any of its pixels is darker than grey 160. The break skips the
    // rest of that column. For example, ink in columns 4 to 50 gives {4, 50}.
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 160) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

QImage scaledResource(const char *path)
{
    // Scaled to 18 pixels wide with fast transformation, so the result can be compared with the
    // models' pictures pixel for pixel.
    return QImage(QString::fromLatin1(path)).scaledToWidth(18, Qt::FastTransformation);
}

// A phone node whose records hold `chats` one-to-one conversations.
_IOSDeviceItemNode *addPhone(ItemModelMain &model, const QString &name, int chats)
{
    // Chat i has one handle "+4930i" and one message dated 1000 * i, so the chat with the highest
    // i is the newest. With 4 chats, the first row reads "+49304".
    _IOSDeviceItemNode *node = addPhoneNode(model, name);
    for (int i = 1; i <= chats; ++i) {
        _MsgHandle *handle = addHandle(*node->data, i, QStringLiteral("+4930%1").arg(i));
        _MsgChat *chat = addChat(*node->data, i, handle->id, {handle}, 1000 * i);
        addMessage(*node->data, chat, i, 1000 * i, QStringLiteral("hello %1").arg(i));
    }
    // Conversation nodes exist only after this rebuild.
    model.rebuildChatNodes(node);
    return node;
}

} // namespace

void TestUiModels::initTestCase()
{
    initTranslations();
    // The English translation must be installed for texts such as "Devices" and "Content" to
    // compare equal.
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_translator);
}

void TestUiModels::treeBaseEdges()
{
    ItemModelMain model;
    // A fresh model has exactly two roots. Indexes past the rows, at row -1 or in column 1 are
    // invalid, and there is no header.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, 0).data().toString(), QString("Devices"));
    QCOMPARE(model.index(1, 0).data().toString(), QString("iTunes Backup"));
    QVERIFY(!model.parent(model.index(0, 0)).isValid());
    QVERIFY(!model.index(2, 0).isValid());
    QVERIFY(!model.index(-1, 0).isValid());
    QVERIFY(!model.index(0, 1).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());

    // A node no view has seen yet: its list position and column 0.
    _IOSDeviceItemNode *first = addPhone(model, "first", 0);
    _IOSDeviceItemNode *second = addPhone(model, "second", 0);
    // indexOf works for a node no view has asked for yet: the second phone is at row 1 of the
    // device root, column 0.
    QCOMPARE(model.indexOf(second).row(), 1);
    QCOMPARE(model.indexOf(second).column(), 0);
    QCOMPARE(model.rowCount(model.indexOf(first)), 0);

    // A phone node keeps its own copy of the record, the handle shared.
    IOSDevice record;
    record.deviceName = "third";
    record.productVersion = "7.1.2";
    // amDevice points at the record itself, so the check below shows the node keeps that pointer
    // as given while copying the other fields.
    record.amDevice = &record;
    _IOSDeviceItemNode *third = model.addDeviceNode(QSharedPointer<AbsIOSMessageDb>(), &record);
    // Renaming the record after the node was added must not rename the node, which proves the node
    // copied it.
    record.deviceName = "changed";
    QCOMPARE(third->text, QString("third"));
    QCOMPARE(third->device.deviceName, QString("third"));
    QCOMPARE(third->device.productVersion, QString("7.1.2"));
    QCOMPARE(third->device.amDevice, static_cast<void *>(&record));
    model.removeNode(third);

    QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    // Removing the children of a phone that has none announces no removal. A rebuild still emits
    // one layoutChanged.
    model.removeChildren(first);
    QCOMPARE(removing.count(), 0);
    model.rebuildChatNodes(first);
    QCOMPARE(layout.count(), 1);
    QCOMPARE(model.rowCount(model.indexOf(first)), 0);

    // A root goes with its subtree: rows 0 to 1 under it, then its own row.
    model.removeNode(model.deviceRoot());
    QCOMPARE(removing.count(), 2);
    QCOMPARE(removing[0][1].toInt(), 0);
    QCOMPARE(removing[0][2].toInt(), 1);
    QVERIFY(!removing[1][0].value<QModelIndex>().isValid());
    QCOMPARE(removing[1][1].toInt(), 0);
    QCOMPARE(model.rowCount(), 1);
}

void TestUiModels::sourceTreeUnderTester()
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    _IOSDeviceItemNode *first = addPhone(model, "first", 3);
    _IOSDeviceItemNode *second = addPhone(model, "second", 4);
    // Every node seen once, so that each holds a cached row.
    for (int row = 0; row < model.rowCount(model.indexOf(second)); ++row)
        QVERIFY(model.index(row, 0, model.indexOf(second)).isValid());
    model.rebuildChatNodes(first);

    // With the first phone gone, the second moves to row 0. Its conversations must report that new
    // row through parent().
    model.removeNode(first);
    const QModelIndex phone = model.index(0, 0, model.index(0, 0));
    QCOMPARE(phone.data().toString(), QString("second"));
    const QModelIndex conversation = model.index(2, 0, phone);
    QCOMPARE(model.parent(conversation), phone);
    QCOMPARE(model.parent(conversation).row(), 0);
    QCOMPARE(model.indexOf(second).row(), 0);

    // Newest conversation first.
    QCOMPARE(model.index(0, 0, phone).data().toString(), QString("+49304"));
    model.removeChildren(second);
    QCOMPARE(model.rowCount(phone), 0);
    // A third phone is added before the second is removed, leaving exactly one phone under the
    // device root.
    addPhone(model, "third", 2);
    model.removeNode(second);
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
}

void TestUiModels::backupNodes()
{
    QTemporaryDir dir;
    // Each manifest points at a folder inside the temporary directory and carries the given device
    // name.
    auto makeBackup = [&dir](const QString &folder, const QString &device) {
        QSharedPointer<BackupManifest> backup(new BackupManifest(dir.filePath(folder)));
        backup->info.deviceName = device;
        return backup;
    };
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSharedPointer<BackupManifest> first = makeBackup("first", "Anna's phone");
    _ITunesBKItemNode *node = model.addITunesBackupNode(QSharedPointer<AbsIOSMessageDb>(), first);
    model.addITunesBackupNode(QSharedPointer<AbsIOSMessageDb>(), makeBackup("second", "Bert's phone"));

    const QModelIndex index = model.indexOf(node);
    // Backup nodes sit under the second root. Their tooltip is "device name (folder)".
    QCOMPARE(index.parent(), model.index(1, 0));
    QCOMPARE(index.data().toString(), QString("Anna's phone"));
    QCOMPARE(index.data(Qt::ToolTipRole).toString(), QString("Anna's phone (%1)").arg(dir.filePath("first")));
    QCOMPARE(index.data(Qt::DecorationRole).value<QImage>(), scaledResource(":res/iphone.png"));

    // Found by folder: the same device under another folder is another backup.
    QCOMPARE(model.findBackupNode(makeBackup("first", "renamed")), node);
    QVERIFY(!model.findBackupNode(makeBackup("third", "Anna's phone")));
    QVERIFY(!model.findBackupNode(QSharedPointer<BackupManifest>()));
    QCOMPARE(model.countChildrenOfType(model.backupRoot(), kBackupNode), 2);
    QCOMPARE(model.countChildrenOfType(model.deviceRoot(), kDeviceNode), 0);

    // Once the test's own reference is dropped, only the node holds the manifest. Removing the
    // node must free it, which the weak pointer shows.
    QWeakPointer<BackupManifest> watch = first;
    first.reset();
    model.removeNode(node);
    QVERIFY2(watch.isNull(), "the node kept its backup");
}

void TestUiModels::sourceTreeRoles_data()
{
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<int>("participants");
    QTest::addColumn<QString>("photo"); // "", "garbage", "JPEG" or "PNG"
    QTest::addColumn<QString>("picture"); // "contact", "group" or "photo"
    QTest::addColumn<QString>("messages"); // "recovered", "live", "both" or "" (none)
    QTest::addColumn<bool>("red");

    QTest::newRow("one participant without photo") << qint64(7) << 1 << "" << "contact" << "" << false;
    QTest::newRow("photo neither JPEG nor PNG") << qint64(7) << 1 << "garbage" << "contact" << "" << false;
    QTest::newRow("JPEG photo") << qint64(7) << 1 << "JPEG" << "photo" << "" << false;
    QTest::newRow("PNG photo") << qint64(7) << 1 << "PNG" << "photo" << "" << false;
    QTest::newRow("two participants with photos") << qint64(7) << 2 << "PNG" << "group" << "" << false;
    QTest::newRow("no participant") << qint64(7) << 0 << "" << "contact" << "" << false;
    // Red appears only where the chat id is in the made-up range and the chat holds recovered
    // messages. The rows at -1947483647 and -1947483646 mark the edge of that range, and live chat
    // 7 or id -12 stay uncoloured.
    QTest::newRow("made up at the limit") << qint64(-1947483647) << 1 << "" << "contact" << "recovered" << true;
    QTest::newRow("made up without address")
        << qint64(-2047483650) << 1 << "" << "contact" << "recovered" << true;
    QTest::newRow("made up, live and recovered") << qint64(-1947483650) << 1 << "" << "contact" << "both" << true;
    // Live messages that no chat joins get a made-up chat too; red is for
    // recovered messages only.
    QTest::newRow("made up for live messages") << qint64(-1947483647) << 1 << "" << "contact" << "live" << false;
    QTest::newRow("made up without address for live messages")
        << qint64(-2047483647) << 0 << "" << "contact" << "live" << false;
    QTest::newRow("made up, no message") << qint64(-1947483647) << 1 << "" << "contact" << "" << false;
    QTest::newRow("live chat with recovered messages") << qint64(7) << 1 << "" << "contact" << "recovered" << false;
    QTest::newRow("one above the limit") << qint64(-1947483646) << 1 << "" << "contact" << "recovered" << false;
    QTest::newRow("iOS 5 iMessage chat") << qint64(-12) << 1 << "" << "contact" << "recovered" << false;
}

void TestUiModels::sourceTreeRoles()
{
    QFETCH(qint64, chatId);
    QFETCH(int, participants);
    QFETCH(QString, photo);
    QFETCH(QString, picture);
    QFETCH(QString, messages);
    QFETCH(bool, red);

    ItemModelMain model;
    _IOSDeviceItemNode *phone = addPhoneNode(model, "My phone");
    QByteArray photoBytes;
    if (photo == "garbage")
        photoBytes = "\xFF\xD8 not really a picture";
    else if (!photo.isEmpty())
        photoBytes = pictureBytes(photo.toLatin1().constData(), Qt::blue);
    QList<_MsgHandle *> handles;
    for (int i = 0; i < participants; ++i)
        handles << addHandle(*phone->data, i + 1, QStringLiteral("+4930%1").arg(i), photoBytes);
    _MsgChat *chat = addChat(*phone->data, chatId, "+49300", handles, 5);
    if (messages == "live" || messages == "both")
        addMessage(*phone->data, chat, 1, 4, "live");
    if (messages == "recovered" || messages == "both")
        addMessage(*phone->data, chat, 2, 5, "recovered", false, true);
    model.rebuildChatNodes(phone);

    const QModelIndex phoneIndex = model.indexOf(phone);
    QCOMPARE(phoneIndex.data(Qt::ToolTipRole).toString(), QString("My phone"));
    QCOMPARE(phoneIndex.data(Qt::DecorationRole).value<QImage>(), scaledResource(":res/iphone.png"));
    QVERIFY(!phoneIndex.data(Qt::DecorationRole).value<QImage>().isNull());
    QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).value<QImage>(), scaledResource(":res/devices.png"));
    QCOMPARE(model.index(1, 0).data(Qt::DecorationRole).value<QImage>(), scaledResource(":res/bk.png"));
    // Phone nodes carry no foreground.
    QVERIFY(!phoneIndex.data(Qt::ForegroundRole).isValid());

    const QModelIndex conversation = model.index(0, 0, phoneIndex);
    // Conversation rows are 25 pixels high, two more than message rows.
    QCOMPARE(conversation.data(Qt::SizeHintRole).toSize(), QSize(0, 25));
    const QImage shown = conversation.data(Qt::DecorationRole).value<QImage>();
    if (picture == "photo") {
        QCOMPARE(shown.height(), 18);
        QCOMPARE(shown.width(), 36);
        // JPEG may shift the blue by a step.
        const QColor centre = shown.pixelColor(18, 9);
        QVERIFY2(centre.blue() > 240 && centre.red() < 16 && centre.green() < 16, qPrintable(centre.name()));
    } else {
        // Two participants give the group picture. No usable photo or no participant gives the
        // contact picture.
        QCOMPARE(shown, scaledResource(picture == "group" ? ":res/group.png" : ":res/contact.png"));
    }
    QCOMPARE(conversation.data(Qt::ForegroundRole).isValid(), red);
    if (red)
        QCOMPARE(conversation.data(Qt::ForegroundRole).value<QColor>(), kRed);
    // Conversation nodes carry no check state.
    QVERIFY(!conversation.data(Qt::CheckStateRole).isValid());
}

// A group that lists one person while another wrote in it shows the group's
// picture, not the listed person's photo; a chat that lists nobody shows
// the photo of the one its messages name.
void TestUiModels::chatPictureShowsItsPeople()
{
    ItemModelMain model;
    _IOSDeviceItemNode *phone = addPhoneNode(model, "My phone");
    MsgData &data = *phone->data;
    const QByteArray photo = pictureBytes("PNG", Qt::blue);
    _MsgHandle *listed = addHandle(data, 1, "+49301", photo);
    _MsgHandle *left = addHandle(data, 2, "+49302", photo);
    _MsgChat *group = addChat(data, 1, "chat1", {listed}, 20);
    group->style = 43;
    addMessage(data, group, 1, 10, "from the one listed");
    // This message's sender is changed to the second handle, who is not among the group's listed
    // participants.
    addMessage(data, group, 2, 20, "from the one who left")->handle = left;
    // This chat lists nobody. Its one message names the second handle, whose photo it must show.
    _MsgChat *alone = addChat(data, 2, "+49302", {}, 10);
    addMessage(data, alone, 3, 5, "from the one who left")->handle = left;
    model.rebuildChatNodes(phone);

    const QModelIndex phoneIndex = model.indexOf(phone);
    QCOMPARE(model.rowCount(phoneIndex), 2);
    // Newest first.
    QCOMPARE(model.index(0, 0, phoneIndex).data(Qt::DecorationRole).value<QImage>(), scaledResource(":res/group.png"));
    // The older chat is in row 1. Its photo is checked by the blue at its centre, whatever its
    // width.
    const QImage shown = model.index(1, 0, phoneIndex).data(Qt::DecorationRole).value<QImage>();
    QCOMPARE(shown.height(), 18);
    const QColor centre = shown.pixelColor(shown.width() / 2, 9);
    QVERIFY2(centre.blue() > 240 && centre.red() < 16 && centre.green() < 16, qPrintable(centre.name()));
}

void TestUiModels::smsModelUnderTester()
{
    MsgData data;
    _MsgHandle *handle = addHandle(data, 1, "+49301");
    _MsgChat *chat = addChat(data, 1, "+49301", {handle});
    MsgMessageList list;
    for (int i = 1; i <= 5; ++i)
        list << addMessage(data, chat, i, i * 100, "text");

    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    // Only column 3 is checked here by name. There is no vertical header.
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString("Content"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    model.setMessages(list);
    QCOMPARE(model.rowCount(), 5);
    // The list is flat: no cell has children.
    for (int column = 0; column < 4; ++column)
        QCOMPARE(model.rowCount(model.index(2, column)), 0);
    // messageOf returns the row's message for column 0 only. Other columns give null.
    QCOMPARE(ItemModelSms::messageOf(model.index(2, 0)), list[2]);
    QVERIFY(!ItemModelSms::messageOf(model.index(2, 1)));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestUiModels::smsRoles_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("fromMe");
    QTest::addColumn<bool>("recovered");
    QTest::addColumn<int>("itemType");
    QTest::addColumn<bool>("withChat");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("picture");

    QTest::newRow("received SMS") << "SMS" << false << false << 0 << true << "From" << "Anna (+49301)"
                                  << ":/res/icon_sms-receive.png";
    QTest::newRow("sent SMS, recovered") << "SMS" << true << true << 0 << true << "To" << "Anna (+49301)"
                                         << ":/res/icon_sms-sent.png";
    QTest::newRow("received iMessage, recovered") << "iMessage" << false << true << 0 << true << "From"
                                                  << "Anna (+49301)" << ":/res/imsg-rec.png";
    QTest::newRow("sent imessage in other capitals") << "IMESSAGE" << true << false << 0 << true << "To"
                                                     << "Anna (+49301)" << ":/res/imsg-send.png";
    QTest::newRow("MMS") << "MMS" << false << false << 0 << true << "From" << "Anna (+49301)"
                         << ":/res/icon_sms-receive.png";
    QTest::newRow("system item") << "SMS" << false << false << 1 << true << "" << "Anna"
                                 << ":/res/icon_sms-receive.png";
    QTest::newRow("system item without chat") << "SMS" << false << false << 2 << false << "" << ""
                                              << ":/res/icon_sms-receive.png";
}

void TestUiModels::smsRoles()
{
    QFETCH(QString, service);
    QFETCH(bool, fromMe);
    QFETCH(bool, recovered);
    QFETCH(int, itemType);
    QFETCH(bool, withChat);
    QFETCH(QString, flag);
    QFETCH(QString, contact);
    QFETCH(QString, picture);

    MsgData data;
    _MsgHandle *handle = addHandle(data, 1, "+49301");
    handle->_ct_name = "Anna";
    _MsgChat *chat = addChat(data, 1, "+49301", {handle});
    // The last two arguments are from-me and recovered. Without a chat, the message has no
    // contact.
    _MsgMessage *message = addMessage(data, withChat ? chat : nullptr, 4, 0, "hi", fromMe, recovered);
    // The service is matched ignoring case ("IMESSAGE" gets the iMessage icon). MMS uses the SMS
    // icons.
    message->editTraits().service = service;
    // A non-zero item_type empties the flag column and shows the contact name without its number.
    // With no chat, the contact column is empty.
    message->item_type = itemType;

    ItemModelSms model;
    model.setMessages({message});
    QCOMPARE(model.index(0, 1).data().toString(), flag);
    QCOMPARE(model.index(0, 1).data(Qt::ToolTipRole).toString(), flag);
    QCOMPARE(model.index(0, 2).data().toString(), contact);
    QCOMPARE(model.index(0, 3).data().toString(), message->listText());
    // A date of 0 is 2001-01-01 00:00 UTC in local time (the tests run in Berlin).
    const QDateTime epoch(QDate(2001, 1, 1), QTime(1, 0), Qt::LocalTime);
    QCOMPARE(model.index(0, 0).data().toString(), QLocale::system().toString(epoch, QLocale::ShortFormat));

    const QImage shown = model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, QPixmap(picture).scaledToWidth(18, Qt::FastTransformation).toImage());
    // Sent messages get a pale green background and received ones white, solid and the same in all
    // four columns.
    const QColor tint = fromMe ? QColor(245, 255, 226) : QColor(255, 255, 255);
    for (int column = 0; column < 4; ++column) {
        const QModelIndex index = model.index(0, column);
        QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().color(), tint);
        QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().style(), Qt::SolidPattern);
        QCOMPARE(index.data(Qt::ForegroundRole).isValid(), recovered);
        if (recovered)
            QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>(), kRed);
        QCOMPARE(index.data(Qt::SizeHintRole).toSize(), QSize(0, 23));
        // Only column 0 has a picture.
        if (column > 0)
            QVERIFY(!index.data(Qt::DecorationRole).isValid());
    }
}

namespace {

// Reserves the final size up front, since some rows build hundreds of thousands of units.
QString repeated(const QString &unit, int count)
{
    QString text;
    text.reserve(unit.size() * count);
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace

void TestUiModels::smsContentIsOneLine_data()
{
    // The column holds at most 1000 units: the beginning of listText() cut at
    // a character boundary.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shownUnits");
    // 999 units of "a" put the next character right at the 1000-unit cut.
    const QString a999 = repeated("a", 999);
    const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, "[EMOJI]" in the list
    const QString boldA = QString::fromUtf8("\xF0\x9D\x90\x80"); // U+1D400, no emoji
    QTest::newRow("short text unchanged") << QString("hi \u00e9 there") << 10;
    // Exactly 1000 units is shown whole.
    QTest::newRow("bound exactly") << repeated("b", 1000) << 1000;
    QTest::newRow("150,000 emoji") << repeated(grinning, 150000) << 1000;
    // Emoji appear as tags in the list text. A cut inside a tag still shows 1000 units.
    QTest::newRow("emoji after text, cut inside a tag") << a999 + repeated(grinning, 3) << 1000;
    // The pair starting at unit 999 would end at unit 1001, so the whole pair is dropped and 999
    // units remain.
    QTest::newRow("surrogate pair at the cut") << a999 + repeated(boldA, 5) << 999;
    // The "e" at unit 999 carries the accent that follows it, so both go and 999 units remain.
    QTest::newRow("combining accent at the cut") << a999 + QString("e\u0301 more") << 999;
    // The cut falls inside the cluster joined by virama and joiner, so the column ends before the
    // cluster, at 998.
    QTest::newRow("joiner after a virama at the cut")
        << repeated("a", 998) + QString("\u0915\u094d\u200d\u0937") + repeated("b", 10) << 998;
    // Each word is 7 units with its space. 142 words fill 994 units and the next six letters end
    // exactly at unit 1000, a character boundary, so all 1000 are shown.
    QTest::newRow("600,000 units of Devanagari words")
        << repeated(QString("\u0928\u092e\u0938\u094d\u0924\u0947 "), 600000 / 7) << 1000;
}

void TestUiModels::smsContentIsOneLine()
{
    QFETCH(QString, text);
    QFETCH(int, shownUnits);
    MsgData data;
    _MsgMessage *message = addMessage(data, nullptr, 1, 0, text);
    ItemModelSms model;
    model.setMessages({message});
    const QString shown = model.index(0, 3).data().toString();
    const QString whole = message->listText();
    QCOMPARE(shown.size(), shownUnits);
    QVERIFY2(whole.startsWith(shown), "the column shows the beginning of the list text");
    // A high surrogate at the end would be half a pair.
    QVERIFY2(!shown.endsWith(QChar(0xD835)) && !shown.endsWith(QChar(0xD83D)), "no half pair at the end");
    // The tooltip shows the same cut text, not the whole message.
    QCOMPARE(model.index(0, 3).data(Qt::ToolTipRole).toString(), shown);
}

void TestUiModels::smsIndexOfRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("valid");
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("first") << 0 << true;
    QTest::newRow("last") << 2 << true;
    // Row 3 equals the row count and is invalid, like -1.
    QTest::newRow("row count") << 3 << false;
}

void TestUiModels::smsIndexOfRow()
{
    QFETCH(int, row);
    QFETCH(bool, valid);
    MsgData data;
    MsgMessageList list;
    for (int i = 1; i <= 3; ++i)
        list << addMessage(data, nullptr, i, i, "x");
    ItemModelSms model;
    model.setMessages(list);
    const QModelIndex index = model.indexOfRow(row);
    QCOMPARE(index.isValid(), valid);
    if (valid) {
        QCOMPARE(index.column(), 0);
        QCOMPARE(ItemModelSms::messageOf(index), list[row]);
    }
}

void TestUiModels::smsTypeAheadAsQtsList_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("keys"); // '|' starts a new type-ahead

    QTest::newRow("date, a path") << 0 << 2 << "/home/anna";
    QTest::newRow("date, digits") << 0 << 0 << "1|2|20|19";
    QTest::newRow("contact, in capitals") << 2 << 0 << "BE|an|bx";
    QTest::newRow("content, a word") << 3 << 0 << "hello";
    QTest::newRow("content, a word that no row starts with") << 3 << 1 << "helxo";
    QTest::newRow("content, an unmatched start, then a new type-ahead") << 3 << 4 << "hex|he|hel|/h";
    QTest::newRow("content, the same key again") << 3 << 0 << "hhhh";
    QTest::newRow("content, a path from the last row") << 3 << 6 << "/home/anna/notes";
    QTest::newRow("content, capitals beyond ASCII") << 3 << 0 << QString::fromUtf8("är|ÄRG|ärgx");
    QTest::newRow("content, a character beyond 16 bits") << 3 << 0 << QString::fromUtf8("\U0001D49Cl|\U0001D49Cx");
    QTest::newRow("contact, beyond ASCII and empty") << 2 << 9 << QString::fromUtf8("å|Å|b||a");
    QTest::newRow("content, past spaces and marks") << 3 << 0 << "sp|x|sx";
    QTest::newRow("content, a keycap and a number sign") << 3 << 0 << "#|#|#1|#x";
    QTest::newRow("content, an accent after a letter") << 3 << 0 << QString::fromUtf8("x|xé|x\u0301|xy");
    QTest::newRow("content, an attachment alone") << 3 << 0 << "[|[I|I";
    QTest::newRow("date, from the last row") << 0 << 14 << "1|2|3|0";
}

// The type-ahead of the message list lands where Qt's list over the same
// texts lands, at every key.
void TestUiModels::smsTypeAheadAsQtsList()
{
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, keys);
    MsgData data;
    _MsgHandle *anna = addHandle(data, 1, "+49301");
    anna->_ct_name = "Anna";
    _MsgHandle *bert = addHandle(data, 2, "+49302");
    bert->_ct_name = "Bert";
    _MsgChat *withAnna = addChat(data, 1, "+49301", {anna});
    _MsgChat *withBert = addChat(data, 2, "+49302", {bert});
    _MsgHandle *asa = addHandle(data, 3, "+49303");
    asa->_ct_name = QString::fromUtf8("Åsa");
    _MsgChat *withAsa = addChat(data, 3, "+49303", {asa});
    MsgMessageList list = {
        addMessage(data, withAnna, 1, 100, "hello"),
        addMessage(data, withBert, 2, 86400 * 400, "Help me"),
        addMessage(data, withAnna, 3, -5000000, "/home/anna/notes.txt"),
        addMessage(data, withBert, 4, 7 * 86400 * 365, "hex"),
        addMessage(data, withAnna, 5, 2 * 86400 * 365, "hello again", true),
        addMessage(data, withBert, 6, 19 * 86400 * 365, "Zebra"),
        addMessage(data, withAnna, 7, 15 * 86400 * 365, "/home/anna", false, true),
        addMessage(data, withBert, 8, 3 * 86400 * 365, QString::fromUtf8("Ärger")),
        addMessage(data, withAsa, 9, 4 * 86400 * 365, QString::fromUtf8("\U0001D49Clpha")),
        addMessage(data, nullptr, 10, 5 * 86400 * 365, "joined"),
        addMessage(data, withAnna, 11, 6 * 86400 * 365, QString::fromUtf8(" \xEF\xBF\xBC\tspaced x")),
        addMessage(data, withBert, 12, 6 * 86400 * 365 + 60, QString::fromUtf8("#\xEF\xB8\x8F\xE2\x83\xA3 keycap")),
        addMessage(data, withAnna, 13, 6 * 86400 * 365 + 120, "#1 number"),
        addMessage(data, withBert, 14, 6 * 86400 * 365 + 180, QString::fromUtf8("x\xCC\x81y")),
        addMessage(data, withAnna, 15, 6 * 86400 * 365 + 240, QString()),
    };
    // Message 10 becomes a system item with no chat, so its contact text is empty.
    list[9]->item_type = 1;
    auto *picture = new _MsgAttachment;
    picture->rowid = 1;
    picture->mime_type = "image/png";
    // The last message has no text, only a PNG attachment, so its content comes from the
    // attachment alone.
    list.last()->attachments.insert(QStringLiteral("1"), data.putAttachment(picture));
    ItemModelSms model;
    model.setMessages(list);
    // A plain model with the same display texts. QTreeView's own type-ahead over it gives the
    // expected row at every key.
    QStandardItemModel texts(list.size(), model.columnCount());
    for (int r = 0; r < list.size(); ++r) {
        for (int c = 0; c < model.columnCount(); ++c)
            texts.setItem(r, c, new QStandardItem(model.index(r, c).data().toString()));
    }

    // No type-ahead ends while the test runs, however slowly.
    const int interval = QApplication::keyboardInputInterval();
    // The largest interval means each keyboardSearch extends the previous prefix until an empty
    // string starts anew.
    QApplication::setKeyboardInputInterval(std::numeric_limits<int>::max());
    MyTreeView view;
    view.setModel(&model);
    QTreeView reference;
    reference.setModel(&texts);
    // Both views start at the same row and column, as the type-ahead searches onward from the
    // current index.
    view.setCurrentIndex(model.index(row, column));
    reference.setCurrentIndex(texts.index(row, column));
    for (const QChar key : keys) {
        // "|" is sent as an empty search, which Qt's view treats as the start of a new type-ahead.
        const QString typed = key == '|' ? QString() : QString(key);
        view.keyboardSearch(typed);
        reference.keyboardSearch(typed);
        QCOMPARE(view.currentIndex().row(), reference.currentIndex().row());
        // The search never moves to another column.
        QCOMPARE(view.currentIndex().column(), column);
    }
    // Restored so the test's setting does not leak into later tests.
    QApplication::setKeyboardInputInterval(interval);
}

void TestUiModels::smsFirstKeyMakesFewTexts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("texts"); // at most, made by the first key

    // A text per day, per conversation and sender, and none for the rest.
    QTest::newRow("date") << 0 << "~" << 4;
    QTest::newRow("flag") << 1 << "~" << 0;
    QTest::newRow("contact") << 2 << "~" << 3;
    QTest::newRow("content, no row starts with it") << 3 << "~" << 0;
    QTest::newRow("content, every row starts with it") << 3 << "#" << 2;
}

// The first key typed into a column of a long list makes no text per row:
// the table of first units is made without them.
void TestUiModels::smsFirstKeyMakesFewTexts()
{
    QFETCH(int, column);
    QFETCH(QString, key);
    QFETCH(int, texts);
    MsgData data;
    QList<_MsgChat *> chats;
    for (int i = 1; i <= 3; ++i)
        chats << addChat(data, i, QStringLiteral("+4930%1").arg(i), {addHandle(data, i, QStringLiteral("+4930%1").arg(i))});
    MsgMessageList list;
    const int rows = 1000;
    // Four minutes apart: under three days.
    for (int i = 1; i <= rows; ++i) {
        // Rows go round the three chats and alternate between sent and received. 1000 rows 240
        // seconds apart span 240,000 seconds. Every content starts with "#", as in "#00001# text".
        list << addMessage(data, chats.at(i % 3), i, 400000000 + 240 * i,
                           QStringLiteral("#%1# text").arg(i, 5, 10, QLatin1Char('0')), i % 2);
    }
    ItemModelSms model;
    model.setMessages(list);
    MyTreeView view;
    view.setModel(&model);
    view.setCurrentIndex(model.index(2, column));
    // Setting messages and the current index makes no texts.
    QCOMPARE(model.searchedTexts(), qint64(0));
    view.keyboardSearch(key);
    // searchedTexts() counts the texts made. The first key may build at most the given number.
    QVERIFY2(model.searchedTexts() <= texts, qPrintable(QString::number(model.searchedTexts())));
}

// A search that found no row says nothing about another column, another
// case sensitivity, a search that did not read every row, or another list.
void TestUiModels::smsMatchAfterUnmatched()
{
    MsgData data;
    _MsgHandle *zelda = addHandle(data, 1, "+49301");
    zelda->_ct_name = "Zelda";
    _MsgChat *chat = addChat(data, 1, "+49301", {zelda});
    ItemModelSms model;
    model.setMessages({addMessage(data, chat, 1, 0, "zebra"), addMessage(data, chat, 2, 0, "alpha")});
    const Qt::MatchFlags wrap = Qt::MatchStartsWith | Qt::MatchWrap;
    auto rows = [&](int row, int column, const QString &text, Qt::MatchFlags flags) {
        QList<int> found;
        for (const QModelIndex &index : model.match(model.index(row, column), Qt::DisplayRole, text, -1, flags))
            found << index.row();
        return found;
    };

    // "zel" matches no Content, but the next search on the Contact column must still find both
    // rows, starting from row 1 and wrapping.
    QCOMPARE(rows(1, 3, "zel", wrap), QList<int>());
    QCOMPARE(rows(1, 2, "zeld", wrap), QList<int>({1, 0}));
    // A case-sensitive miss must not hide the case-insensitive match that follows. "Zelda!" is
    // longer than any name and matches nothing.
    QCOMPARE(rows(0, 2, "zelda", wrap | Qt::MatchCaseSensitive), QList<int>());
    QCOMPARE(rows(0, 2, "zelda", wrap), QList<int>({0, 1}));
    QCOMPARE(rows(0, 2, "Zelda!", wrap), QList<int>());
    QCOMPARE(rows(0, 2, "Zelda", wrap | Qt::MatchCaseSensitive), QList<int>({0, 1}));
    // From the second row without wrap-around the first is not read.
    QCOMPARE(rows(1, 3, "ze", Qt::MatchStartsWith), QList<int>());
    // "zeb" finds row 0. "zebu" and "zebus" find nothing, and that miss must not carry over to the
    // new list, where "zebus" is row 1 and "ZEBU" matches ignoring case.
    QCOMPARE(rows(0, 3, "zeb", wrap), QList<int>({0}));
    QCOMPARE(rows(0, 3, "zebu", wrap), QList<int>());
    QCOMPARE(rows(0, 3, "zebus", wrap), QList<int>());
    model.setMessages({addMessage(data, chat, 3, 0, "alpha"), addMessage(data, chat, 4, 0, "zebus")});
    QCOMPARE(rows(0, 3, "zebus", wrap), QList<int>({1}));
    QCOMPARE(rows(0, 3, "ZEBU", wrap), QList<int>({1}));
}

namespace {

// Both views pass selection changes and context-menu requests on as signals.
template <typename View>
void checkViewSignals()
{
    QStringListModel model({"one", "two", "three"});
    View view;
    view.setModel(&model);
    QSignalSpy selections(&view, &View::onSelectionChanged);
    QSignalSpy menus(&view, &View::createContextMenu);
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
    // The selection signal fires once per change, with the selected range first.
    QCOMPARE(selections.count(), 1);
    QCOMPARE(selections[0][0].value<QItemSelection>().indexes(), QModelIndexList{model.index(1, 0)});
    view.selectionModel()->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    // On the second change, the second argument holds what was deselected, row 1.
    QCOMPARE(selections[1][1].value<QItemSelection>().indexes(), QModelIndexList{model.index(1, 0)});
    // A menu over the current row (the tree's menus act on the current node).
    view.setCurrentIndex(view.indexAt(QPoint(1, 1)));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1));
    // The event is sent to the viewport, where views receive mouse context menus.
    QCoreApplication::sendEvent(view.viewport(), &event);
    QCOMPARE(menus.count(), 1);
}

} // namespace

void TestUiModels::viewsReportSelectionAndMenus()
{
    checkViewSignals<MyTreeView>();
    checkViewSignals<MyListView>();
}

void TestUiModels::smsContentInItsDirection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("Arabic") << QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627") << true;
    QTest::newRow("Hebrew after digits") << QString::fromUtf8("10 \u05e9\u05dc\u05d5\u05dd") << true;
    QTest::newRow("Latin") << "hello" << false;
    QTest::newRow("Latin with an Arabic word") << QString::fromUtf8("hi \u0645\u0631\u062d\u0628\u0627") << false;
}

// Each row's Content in its text's direction: a right-to-left text starts at
// the cell's right edge, its full stop stands at its left end, and a cut one
// shows its first word at the right with the ellipsis at the other end.
void TestUiModels::smsContentInItsDirection()
{
    QFETCH(QString, text);
    QFETCH(bool, rightToLeft);
    // 300 pixels is wide enough for every sample word.
    const int width = 300;
    const QPair<int, int> plain = inkColumns(drawnCell(text, width));
    QVERIFY(plain.first >= 0);
    if (!rightToLeft) {
        // Left-to-right text starts within 12 pixels of the left edge and ends before the middle.
        // The Arabic word after "hi" keeps the row left-to-right.
        QVERIFY2(plain.first < 12 && plain.second < width / 2, qPrintable(QString("ink %1-%2").arg(plain.first).arg(plain.second)));
        return;
    }
    // Right-to-left text, even after leading digits, ends within 12 pixels of the right edge and
    // starts past the middle.
    QVERIFY2(plain.second > width - 12 && plain.first > width / 2,
             qPrintable(QString("ink %1-%2").arg(plain.first).arg(plain.second)));

    const QPair<int, int> stopped = inkColumns(drawnCell(text + '.', width));
    // Adding a full stop leaves the right end in place and pushes the left end more than a pixel
    // further left.
    QCOMPARE(stopped.second, plain.second);
    QVERIFY2(stopped.first < plain.first - 1, qPrintable(QString("%1 %2").arg(stopped.first).arg(plain.first)));

    // Cut: the cell's right part is the text alone, drawn the same.
    QString longText;
    // Repeating the text to 400 units or more makes sure the cell must be cut.
    while (longText.size() < 400)
        longText += text + ' ';
    const QImage cut = drawnCell(longText, width);
    const QImage alone = drawnCell(text, width);
    // From the plain text's left end to the right edge, the cut cell matches the uncut drawing
    // pixel for pixel.
    for (int x = plain.first; x < width; ++x) {
        for (int y = 0; y < cut.height(); ++y)
            QVERIFY2(cut.pixel(x, y) == alone.pixel(x, y), qPrintable(QString("column %1 differs").arg(x)));
    }
    const QPair<int, int> cutInk = inkColumns(cut);
    // The ellipsis and the rest of the cut text reach within 30 pixels of the left edge.
    QVERIFY2(cutInk.first < 30, qPrintable(QString::number(cutInk.first)));
}

QTEST_MAIN(TestUiModels)
#include "tst_uimodels.moc"

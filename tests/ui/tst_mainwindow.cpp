#include "backupmanifest.h"
#include "datafolder.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "msgorder.h"
#include "progressformcounter.h"
#include "recoveryfixture.h"
#include "rightclick.h"
#include "sourcenodes.h"
#include "sqlite_qt.h"
#include "stablesort.h"
#include "statementlog.h"
#include "ui_mainwindow.h"
#include "uitestrecords.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <limits>

static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

using namespace uitest;

// Drives the real main window offscreen on a data folder holding two virtual
// phones, "b" and "a", whose sms.db files lost whole conversations and single
// messages the way a phone deletes them. The data folder is left under
// snapshots/ with the pictures of the window.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startupSources();
    void chatName_data();
    void chatName();
    void namesEachSenderAndChat();
    void viewChoices();
    void deletedOnlyWithNone();
    void sortHeader();
    void searchMessages_data();
    void searchMessages();
    void searchConversations_data();
    void searchConversations();
    void typedTextLandsAtPace();
    void selectAllAsksNothingPerRow();
    void actionsFollowTheSourceTree();
    void onlyBackupsListed();
    void sourceTreeMenus_data();
    void sourceTreeMenus();
    void messageListMenu_data();
    void messageListMenu();
    void noKeyShowsAsText();
    void removeShownSource_data();
    void removeShownSource();
    void removeNodeAfterSelectNode();
    void readsSourceOnceUntilItChanges();
    void loadedPhoneShowsWithoutReading();
    void choosingInTurnKeepsTheBound();
    void conversationReadsOnlyItsChats();
    void cancelledReadLeavesTheViews_data();
    void cancelledReadLeavesTheViews();
    void cancelledReadSelectsTheShownNode_data();
    void cancelledReadSelectsTheShownNode();
    void rightClickOfCancelledReadOpensNoMenu_data();
    void rightClickOfCancelledReadOpensNoMenu();
    void rightClickOfMessageRowOpensItsMenu();
    void menuOpensAtItsRow_data();
    void menuOpensAtItsRow();
    void rightClickOnEmptySpaceOpensNoMenu_data();
    void rightClickOnEmptySpaceOpensNoMenu();
    void damagedStartupPhone();

private:
    struct Window
    {
        // The start-up phones load once the event loop runs; here at once.
        Window() { window.openStartupPhones(); }
        MessageBoxSink boxes;
        MainWindow window;
        ItemModelMain *tree() const { return window.mainModel; }
        ItemModelSms *list() const { return window.smsModel; }
        Ui::MainWindow *ui() const { return window.ui; }
    };

    // A phone node of made-up records, for the cases that need exact texts and dates.
    static _IOSDeviceItemNode *addMadeUpPhone(Window &w);
    // A phone of `count` messages "#00001# ...", "#00002# ..." in date order
    // in one conversation, which the list shows.
    static void showNumberedPhone(Window &w, int count);
    static void select(Window &w, AbsTreeItemModel::_ItemNode *node);
    static QStringList shownTexts(const Window &w);
    static QStringList actionTexts(const QMenu *menu);
    static _AbsDBItemNode *phone(Window &w, int row);
    // The live messages all sources hold, once the bound after a choice ran.
    static int heldAfterChoice(Window &w);

    QTemporaryDir m_home;
    QTranslator m_translator;
    QHash<QString, QByteArray> m_digests;
};

namespace {

const QColor kRed(255, 0, 0, 255);

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// Each message in the fields a road uses, its conversation and sender by
// their own keys.
QStringList described(const MsgMessageList &list)
{
    QStringList rows;
    for (const _MsgMessage *message : list) {
        rows << QStringLiteral("%1 %2 %3 %4 %5 %6")
                    .arg(QString::number(message->rowid), message->chat ? message->chat->guid : QString(),
                         message->handle ? message->handle->id : QString(), message->logicHash(),
                         QString::number(message->attachments.size()),
                         message->isDeleted ? QStringLiteral("recovered") : QString());
    }
    return rows;
}

// A source's messages as the list shows them and chat by chat.
QMap<qint64, QStringList> describedByChat(const MsgData &data)
{
    QMap<qint64, QStringList> chats;
    for (const _MsgChat *chat : data.chatList())
        chats.insert(chat->rowid, described(chat->sortedMessages()));
    return chats;
}

} // namespace

void TestMainWindow::initTestCase()
{
    initTranslations();
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_translator);

    const QString dataHome = QStringLiteral(SNAPSHOT_DIR "/mainwindow-data");
    removeDirRecursively(dataHome);
    QVERIFY(QDir().mkpath(dataHome));
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");

    // b first, so that the start-up's own order shows.
    quint32 seed = 3;
    for (const char *name : {"b", "a"}) {
        const QString folder = appDataDir().absoluteFilePath(QStringLiteral("virtual_ios/%1").arg(name));
        const QString path = RecoveryFixture::dbPath(folder);
        RecoveryFixture::Options options;
        options.messages = 90;
        options.chats = 9;
        options.seed = seed++;
        QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
        RecoveryFixture::deleteConversations(path, messages, {3});
        RecoveryFixture::deleteShare(path, messages, 0.15, seed);
        m_digests.insert(path, fileDigest(path));
    }
}

_AbsDBItemNode *TestMainWindow::phone(Window &w, int row)
{
    return static_cast<_AbsDBItemNode *>(w.tree()->deviceRoot()->children.value(row));
}

void TestMainWindow::select(Window &w, AbsTreeItemModel::_ItemNode *node)
{
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
}

QStringList TestMainWindow::shownTexts(const Window &w)
{
    QStringList texts;
    for (const _MsgMessage *message : w.list()->messages())
        texts << message->text;
    return texts;
}

QStringList TestMainWindow::actionTexts(const QMenu *menu)
{
    QStringList texts;
    if (menu) {
        for (const QAction *action : menu->actions())
            texts << action->text() + (action->isEnabled() ? "" : " (disabled)");
    }
    return texts;
}

_IOSDeviceItemNode *TestMainWindow::addMadeUpPhone(Window &w)
{
    _IOSDeviceItemNode *node = addPhoneNode(*w.tree(), "made up");
    MsgData &data = *node->data;
    const QStringList names = {"Anna", "Bert", "Carla <i>", "Dora"};
    for (int i = 0; i < names.size(); ++i) {
        _MsgHandle *handle = addHandle(data, i + 1, QStringLiteral("+4930%1").arg(i));
        handle->_ct_name = names[i];
        // Newest first in the tree: Anna, Bert, Carla, Dora.
        addChat(data, i + 1, handle->id, {handle}, 10000 - i);
    }
    _MsgChat *anna = data.chat(1);
    // Keys far apart, so that the order is the dates'.
    addMessage(data, anna, 100, 300, "gamma alpha");
    addMessage(data, anna, 200, 100, "alpha");
    addMessage(data, anna, 300, 200, "beta");
    addMessage(data, anna, 400, 400, "delta");
    w.tree()->rebuildChatNodes(node);
    return node;
}

void TestMainWindow::showNumberedPhone(Window &w, int count)
{
    _IOSDeviceItemNode *node = addPhoneNode(*w.tree(), "numbered");
    MsgData &data = *node->data;
    _MsgChat *chat = addChat(data, 1, "+49301", {addHandle(data, 1, "+49301")});
    for (int i = 1; i <= count; ++i)
        addMessage(data, chat, i, 400000000 + 60 * i, QStringLiteral("#%1# text").arg(i, 5, 10, QLatin1Char('0')));
    w.tree()->rebuildChatNodes(node);
    select(w, node->children.first());
    w.window.resize(1000, 700);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
}

void TestMainWindow::startupSources()
{
    {
        Window w;
        QAbstractItemModelTester treeTester(w.tree(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester listTester(w.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));

        const QModelIndex devices = w.tree()->index(0, 0);
        QCOMPARE(w.tree()->rowCount(devices), 2);
        QCOMPARE(w.tree()->index(0, 0, devices).data().toString(), QString("a"));
        QCOMPARE(w.tree()->index(1, 0, devices).data().toString(), QString("b"));
        QVERIFY(!w.ui()->treeViewDS->currentIndex().isValid());
        QVERIFY(w.ui()->treeViewDS->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!w.ui()->treeViewDS->isExpanded(w.tree()->index(0, 0, devices)));

        _AbsDBItemNode *a = phone(w, 0);
        // A virtual phone: its folder is its id, its cache holds the copy of
        // its database, and it has no handle.
        const IOSDevice &device = static_cast<_IOSDeviceItemNode *>(a)->device;
        const QString folder = appDataDir().absoluteFilePath("virtual_ios/a");
        QCOMPARE(device.deviceName, QString("a"));
        QCOMPARE(device.uniqueDeviceID, folder);
        QVERIFY(!device.amDevice);
        QCOMPARE(device.cacheDir().absolutePath(), appDataDir().absoluteFilePath("ios_cache/virtual.a"));
        _ChatSessionItemNode *red = nullptr;
        for (AbsTreeItemModel::_ItemNode *child : a->children) {
            if (w.tree()->indexOf(child).data(Qt::ForegroundRole).value<QColor>() == kRed)
                red = static_cast<_ChatSessionItemNode *>(child);
        }
        QVERIFY2(red, "no made-up conversation is red");

        w.window.resize(1000, 680);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // A double click on the phone selects it and opens its conversations.
        QWidget *treeViewport = w.ui()->treeViewDS->viewport();
        const QPoint phoneRow = w.ui()->treeViewDS->visualRect(w.tree()->indexOf(a)).center();
        // As a real double click arrives: a click, then the double-click event.
        QTest::mouseClick(treeViewport, Qt::LeftButton, {}, phoneRow);
        QTest::mouseDClick(treeViewport, Qt::LeftButton, {}, phoneRow);
        QCOMPARE(AbsTreeItemModel::nodeOf(w.ui()->treeViewDS->currentIndex()), static_cast<AbsTreeItemModel::_ItemNode *>(a));
        QVERIFY(w.ui()->treeViewDS->isExpanded(w.tree()->indexOf(a)));
        const int shown = w.list()->rowCount();
        QVERIFY(shown > 0);
        QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: %1").arg(shown));
        QCOMPARE(w.ui()->lbChatName->text(), QString("All"));
        int redRows = 0;
        for (int row = 0; row < shown; ++row) {
            const bool recovered = ItemModelSms::messageOf(w.list()->index(row, 0))->isDeleted;
            QCOMPARE(w.list()->index(row, 3).data(Qt::ForegroundRole).value<QColor>() == kRed, recovered);
            redRows += recovered;
        }
        QVERIFY2(redRows > 0, "no recovered message in the list");
        // Choosing a row of the second bubble page turns the bubble view to it.
        QVERIFY(shown > 50);
        QCOMPARE(w.window.bubbleView.currentPage(), 1);
        w.ui()->treeViewSMS->setCurrentIndex(w.list()->indexOfRow(shown - 1));
        QCOMPARE(w.window.bubbleView.currentPage(), 2);
        w.ui()->treeViewSMS->setCurrentIndex(w.list()->indexOfRow(0));
        QCOMPARE(w.window.bubbleView.currentPage(), 1);
        QWebFrame *frame = w.ui()->webViewSMS->page()->mainFrame();
        QTRY_VERIFY_WITH_TIMEOUT(frame->toHtml().contains(w.list()->messages().first()->text.toHtmlEscaped()), 30000);
        // Only for the picture: the bubble frames load after the document.
        QTest::qWait(300);
        QVERIFY(w.window.grab().save(SNAPSHOT_DIR "/mainwindow-phone.png"));

        QTest::mouseClick(treeViewport, Qt::LeftButton, {},
                          w.ui()->treeViewDS->visualRect(w.tree()->indexOf(red)).center());
        QCOMPARE(AbsTreeItemModel::nodeOf(w.ui()->treeViewDS->currentIndex()), static_cast<AbsTreeItemModel::_ItemNode *>(red));
        QVERIFY(w.list()->rowCount() > 0);
        for (int row = 0; row < w.list()->rowCount(); ++row)
            QVERIFY(ItemModelSms::messageOf(w.list()->index(row, 0))->isDeleted);
        // The bubble view shows the same messages.
        const QString lastText = w.list()->messages().last()->text;
        QTRY_VERIFY_WITH_TIMEOUT(frame->toHtml().contains(lastText.toHtmlEscaped()), 30000);
        QVERIFY(frame->toHtml().contains(w.list()->messages().first()->text.toHtmlEscaped()));
        QCOMPARE(w.ui()->lbChatName->text().left(25), red->chats.first()->displayName(false).left(25));
        QCoreApplication::processEvents();
        QVERIFY(w.window.grab().save(SNAPSHOT_DIR "/mainwindow-conversation.png"));
        qInfo("Pictures for a person: %s/mainwindow-phone.png and mainwindow-conversation.png", SNAPSHOT_DIR);
    }
    for (auto it = m_digests.cbegin(); it != m_digests.cend(); ++it)
        QVERIFY2(fileDigest(it.key()) == it.value(), qPrintable(it.key() + " changed"));
}

void TestMainWindow::chatName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("25 characters") << QString(25, 'x') << QString(25, 'x');
    QTest::newRow("26 characters") << QString(25, 'x') + "y" << QString(25, 'x') + "...";
    QTest::newRow("markup as it stands") << QString("<img src=\"x\"><b>Bo</b>") << QString("<img src=\"x\"><b>Bo</b>");
}

void TestMainWindow::chatName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Window w;
    _IOSDeviceItemNode *node = addPhoneNode(*w.tree(), "made up");
    _MsgHandle *handle = addHandle(*node->data, 1, "+49301");
    addMessage(*node->data, addChat(*node->data, 1, "+49301", {handle}, 0, name), 1, 1, "hi");
    w.tree()->rebuildChatNodes(node);
    select(w, node->children.first());
    QCOMPARE(w.ui()->lbChatName->text(), shown);
    QCOMPARE(w.ui()->lbChatName->textFormat(), Qt::PlainText);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 1"));
}

// A group that lists one person while another wrote in it, and a one-to-one
// chat that lists nobody, as the phone leaves them: the tree and the title
// name each chat by its people, the list and the bubbles each received
// message by its own sender.
void TestMainWindow::namesEachSenderAndChat()
{
    QTemporaryDir source;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()), Ios6Fixture::groupListingOneSql(Ios6Fixture::Ios6));
    Ios6Fixture::createSampleAddressBook(source.path());
    Window w;
    _IOSDeviceItemNode *node = addPhoneNode(*w.tree(), "left one");
    IOS6MessageDb reader(QDir(source.path()), QStringLiteral("460"), false);
    reader.messages(node->data, 0);
    w.tree()->rebuildChatNodes(node);

    // Per chat: its name in the tree and the title, the list's sender column
    // in date order, the labels over the bubbles.
    const QString group = "friend@example.com, Ann Smith (+12125550123)";
    const QHash<qint64, QStringList> expected = {
        {1,
         {"tree: friend@example.com, Ann Smith", "title: friend@example.com, Ann S...",
          "list: " + group + " (friend@example.com)", "list: " + group + " (Ann Smith)", "list: " + group,
          "list: " + group + " (Ann Smith)", "label: friend@example.com", "label: Ann Smith", "label: Ann Smith"}},
        {2,
         {"tree: Lei Li", "title: Lei Li", "list: Lei Li (+8613812345678)", "list: Lei Li (+8613812345678)",
          "label: Lei Li"}},
    };
    QCOMPARE(node->children.size(), expected.size());
    const QRegularExpression label(QStringLiteral("<div class=\"ct_left\">([^<]*)</div>"));
    QMap<qint64, _ChatSessionItemNode *> byChat;
    for (AbsTreeItemModel::_ItemNode *child : node->children) {
        auto *chatNode = static_cast<_ChatSessionItemNode *>(child);
        byChat.insert(chatNode->chats.first()->rowid, chatNode);
    }
    QStringList shown, wanted;
    for (auto it = byChat.cbegin(); it != byChat.cend(); ++it) {
        _ChatSessionItemNode *chatNode = it.value();
        wanted += expected.value(it.key());
        shown << "tree: " + w.tree()->indexOf(chatNode).data().toString();
        select(w, chatNode);
        shown << "title: " + w.ui()->lbChatName->text();
        for (int row = 0; row < w.list()->rowCount(); ++row)
            shown << "list: " + w.list()->index(row, 2).data().toString();
        QWebFrame *frame = w.ui()->webViewSMS->page()->mainFrame();
        QTRY_VERIFY_WITH_TIMEOUT(frame->toHtml().contains(w.list()->messages().last()->text), 30000);
        for (QRegularExpressionMatchIterator i = label.globalMatch(frame->toHtml()); i.hasNext();)
            shown << "label: " + i.next().captured(1);
    }
    QCOMPARE(shown.join('\n'), wanted.join('\n'));
}

void TestMainWindow::viewChoices()
{
    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    select(w, a);
    const int all = w.list()->rowCount();
    int recovered = 0;
    for (const _MsgMessage *message : w.list()->messages())
        recovered += message->isDeleted;

    w.ui()->raShowOnlyDel->setChecked(true);
    QCOMPARE(w.list()->rowCount(), recovered);
    for (const _MsgMessage *message : w.list()->messages())
        QVERIFY(message->isDeleted);
    w.ui()->raShowNoneDel->setChecked(true);
    QCOMPARE(w.list()->rowCount(), all - recovered);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: %1").arg(all - recovered));

    // A new selection shows all again.
    select(w, a->children.first());
    QVERIFY(w.ui()->raShowAllMsg->isChecked());
    select(w, a);
    QCOMPARE(w.list()->rowCount(), all);
}

void TestMainWindow::deletedOnlyWithNone()
{
    Window w;
    _IOSDeviceItemNode *node = addMadeUpPhone(w);
    select(w, node->children.first());
    QCOMPARE(w.list()->rowCount(), 4);
    w.ui()->raShowOnlyDel->setChecked(true);
    QCOMPARE(w.list()->rowCount(), 0);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
}

void TestMainWindow::sortHeader()
{
    Window w;
    select(w, addMadeUpPhone(w)->children.first());
    QHeaderView *header = w.ui()->treeViewSMS->header();
    const QStringList ascending = {"alpha", "beta", "gamma alpha", "delta"};
    QCOMPARE(shownTexts(w), ascending);

    // The Flag column never sorts: the indicator returns to the date, ascending.
    header->setSortIndicator(1, Qt::DescendingOrder);
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(shownTexts(w), ascending);

    header->setSortIndicator(0, Qt::DescendingOrder);
    QCOMPARE(shownTexts(w), (QStringList{"delta", "gamma alpha", "beta", "alpha"}));
    QCOMPARE(w.ui()->lbChatName->text(), QString("Anna"));
}

void TestMainWindow::searchMessages_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("current"); // -1: no current row
    QTest::addColumn<int>("found"); // -1: the box
    QTest::addColumn<QString>("box");

    QTest::newRow("no current row: from the top") << "ALPHA" << -1 << 0 << "";
    QTest::newRow("after the current row") << "alpha" << 0 << 2 << "";
    QTest::newRow("wraps to the top") << "alpha" << 2 << 0 << "";
    QTest::newRow("only the current row matches") << "delta" << 3 << 3 << "";
    QTest::newRow("no match, escaped") << " zz<b> " << 1 << -1 << "Find no Message with keyword zz&lt;b&gt;.";
    QTest::newRow("empty keyword") << "  " << 1 << 1 << "";
}

void TestMainWindow::searchMessages()
{
    QFETCH(QString, keyword);
    QFETCH(int, current);
    QFETCH(int, found);
    QFETCH(QString, box);

    Window w;
    select(w, addMadeUpPhone(w)->children.first());
    if (current >= 0)
        w.ui()->treeViewSMS->setCurrentIndex(w.list()->indexOfRow(current));
    w.ui()->txtSMSKeyword->setText(keyword);
    emit w.ui()->txtSMSKeyword->returnPressed();
    if (found >= 0) {
        QCOMPARE(w.ui()->treeViewSMS->currentIndex().row(), found);
        QVERIFY(w.boxes.boxes.isEmpty());
    } else {
        QCOMPARE(w.boxes.boxes.size(), 1);
        QCOMPARE(w.boxes.boxes[0].text, box);
    }
}

// Keys typed at a person's pace into the Content column form one search, as
// in Qt's list when each key is answered at once: "#00012" from the third
// row lands on "#00012#", not on the row after it that "#" alone finds. The
// first key makes no text per row (a slow first key split the search).
void TestMainWindow::typedTextLandsAtPace()
{
    Window w;
    const int rows = 3000;
    showNumberedPhone(w, rows);
    QCOMPARE(w.list()->rowCount(), rows);
    QTreeView *list = w.ui()->treeViewSMS;
    list->setFocus();
    list->setCurrentIndex(w.list()->index(2, ItemModelSms::contentColumn));
    const qint64 before = w.list()->searchedTexts();
    for (const QChar key : QStringLiteral("#00012")) {
        QTest::keyClick(list, key.toLatin1());
        QTest::qWait(150);
    }
    QCOMPARE(list->currentIndex().column(), ItemModelSms::contentColumn);
    QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("#00012# text"));
    const qint64 made = w.list()->searchedTexts() - before;
    QVERIFY2(made < 100, qPrintable(QString::number(made)));
}

// Ctrl+A selects every row of the list as one range: the view finds the
// rows' places without asking each row for its height, and the window takes
// the first selected cell without an index for every cell.
void TestMainWindow::selectAllAsksNothingPerRow()
{
    class CountingDelegate : public QStyledItemDelegate
    {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
        {
            ++asked;
            return QStyledItemDelegate::sizeHint(option, index);
        }
        mutable int asked = 0;
    };
    // A listing of the selection's cells asks each cell whether it takes a
    // selection; the view's own Ctrl+A walks its rows and asks no cell that.
    class CellCountingModel : public ItemModelSms
    {
    public:
        using ItemModelSms::ItemModelSms;
        Qt::ItemFlags flags(const QModelIndex &index) const override
        {
            ++cellsAsked;
            return ItemModelSms::flags(index);
        }
        mutable qint64 cellsAsked = 0;
    };

    Window w;
    auto *counting = new CellCountingModel(&w.window);
    w.window.smsModel = counting;
    w.ui()->treeViewSMS->setModel(counting);
    const int rows = 3000;
    showNumberedPhone(w, rows);
    QCOMPARE(counting->rowCount(), rows);
    QTreeView *list = w.ui()->treeViewSMS;
    auto *delegate = new CountingDelegate(list);
    for (int column = 0; column < w.list()->columnCount(); ++column)
        list->setItemDelegateForColumn(column, delegate);
    list->setFocus();
    list->setCurrentIndex(w.list()->indexOfRow(2));
    QCoreApplication::processEvents();
    delegate->asked = 0;
    counting->cellsAsked = 0;
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    const QItemSelection selection = list->selectionModel()->selection();
    QCOMPARE(selection.size(), 1);
    QCOMPARE(selection.first().top(), 0);
    QCOMPARE(selection.first().bottom(), rows - 1);
    QCOMPARE(selection.first().width(), w.list()->columnCount());
    QVERIFY2(delegate->asked < 200, qPrintable(QString::number(delegate->asked)));
    QVERIFY2(counting->cellsAsked < 200, qPrintable(QString::number(counting->cellsAsked)));
}

void TestMainWindow::searchConversations_data()
{
    QTest::addColumn<int>("from"); // -1: the phone node
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("found"); // -1: the box
    QTest::addColumn<QString>("box");

    QTest::newRow("from the phone, third conversation") << -1 << "carla" << 2 << "";
    QTest::newRow("from the last conversation, wraps") << 3 << "ann" << 0 << "";
    QTest::newRow("the current conversation is tried last") << 1 << "bert" << 1 << "";
    QTest::newRow("no match, escaped") << -1 << "<i>x" << -1 << "Find no contact with keyword &lt;i&gt;x.";
}

void TestMainWindow::searchConversations()
{
    QFETCH(int, from);
    QFETCH(QString, keyword);
    QFETCH(int, found);
    QFETCH(QString, box);

    Window w;
    _IOSDeviceItemNode *node = addMadeUpPhone(w);
    select(w, from < 0 ? static_cast<AbsTreeItemModel::_ItemNode *>(node) : node->children.at(from));
    w.ui()->txtHandleKeyword->setText(keyword);
    emit w.ui()->btnSearchHandle->pressed();
    if (found >= 0) {
        QCOMPARE(AbsTreeItemModel::nodeOf(w.ui()->treeViewDS->currentIndex()), node->children.at(found));
        QVERIFY(w.boxes.boxes.isEmpty());
    } else {
        QCOMPARE(w.boxes.boxes.size(), 1);
        QCOMPARE(w.boxes.boxes[0].text, box);
    }
}

void TestMainWindow::actionsFollowTheSourceTree()
{
    Window w;
    auto states = [&w] {
        return QList<bool>{w.window.restoreAction->isEnabled(), w.window.exportAction->isEnabled(),
                           w.window.export2ITunesBKAction->isEnabled(), w.window.loadITunesAction->isEnabled()};
    };
    QCOMPARE(states(), (QList<bool>{false, false, false, true}));
    select(w, w.tree()->deviceRoot());
    QCOMPARE(states(), (QList<bool>{false, false, false, true}));
    select(w, phone(w, 1));
    QCOMPARE(states(), (QList<bool>{true, true, true, true}));
    select(w, phone(w, 1)->children.first());
    QCOMPARE(states(), (QList<bool>{true, true, true, true}));
    select(w, w.tree()->backupRoot());
    QCOMPARE(states(), (QList<bool>{false, false, false, true}));
}

void TestMainWindow::onlyBackupsListed()
{
    Window w;
    w.window.releaseSource(phone(w, 1), true);
    w.window.releaseSource(phone(w, 0), true);
    QSharedPointer<BackupManifest> backup(new BackupManifest(m_home.filePath("backup")));
    backup->info.deviceName = "Backup phone";
    // A loaded backup whose records are made up: its database is never read.
    _ITunesBKItemNode *node = w.tree()->addITunesBackupNode(
        QSharedPointer<AbsIOSMessageDb>(new IOS6MessageDb(QDir(m_home.filePath("backup-cache")), QString(), false)),
        backup);
    MsgData &data = *node->data;
    _MsgHandle *handle = addHandle(data, 1, "+49301");
    addMessage(data, addChat(data, 1, "+49301", {handle}), 1, 1, "hi");
    w.tree()->rebuildChatNodes(node);
    node->liveMessagesRead = true;

    select(w, node);
    QCOMPARE(w.list()->rowCount(), 1);
    QVERIFY(!w.window.restoreAction->isEnabled());
    QVERIFY(w.window.exportAction->isEnabled());
    QVERIFY(w.window.export2ITunesBKAction->isEnabled());
    QCOMPARE(actionTexts(w.window.createMainTreeMenu().get()),
             (QStringList{"Recover All Messages (disabled)", "Export Messages to File", "View Cache Files"}));
    select(w, node->children.first());
    QVERIFY(!w.window.restoreAction->isEnabled());
    QVERIFY(w.window.exportAction->isEnabled());
    QCOMPARE(w.list()->rowCount(), 1);
}

void TestMainWindow::sourceTreeMenus_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("entries");

    const QStringList chatEntries = {"Recover Messages with this Contact", "Export Messages with this Contact to File"};
    QTest::newRow("nothing current") << "none" << QStringList();
    QTest::newRow("Devices root") << "devices" << QStringList();
    QTest::newRow("iTunes Backup root") << "backups" << QStringList{"Load iTunes Backup"};
    QTest::newRow("phone") << "phone"
                           << QStringList{"Recover All Messages", "Export Messages to File", "View Cache Files",
                                          "Disconnect Device"};
    // Each chat holds one recovered message, unless "live" says otherwise.
    QTest::newRow("one made-up chat at the limit") << "-1947483647" << chatEntries + QStringList{"Set Contact Info"};
    // Live messages that no chat joins: only recovered messages take a number.
    QTest::newRow("one made-up chat of live messages") << "live -1947483647" << chatEntries;
    QTest::newRow("one chat above the limit") << "-1947483646" << chatEntries;
    QTest::newRow("two made-up chats") << "two made up" << chatEntries;
}

void TestMainWindow::sourceTreeMenus()
{
    QFETCH(QString, node);
    QFETCH(QStringList, entries);

    Window w;
    _IOSDeviceItemNode *source = addPhoneNode(*w.tree(), "made up");
    MsgData &data = *source->data;
    _MsgHandle *handle = addHandle(data, 1, "+49301");
    if (node == "two made up") {
        addChat(data, -1947483648LL, "+49301", {handle});
        addChat(data, -1947483649LL, "+49301", {handle});
    } else {
        const bool live = node.startsWith("live ");
        _MsgChat *chat = addChat(data, node.section(' ', -1).toLongLong(), "+49301", {handle});
        addMessage(data, chat, 1, 1, "a message", false, !live);
    }
    w.tree()->rebuildChatNodes(source);

    if (node == "devices")
        select(w, w.tree()->deviceRoot());
    else if (node == "backups")
        select(w, w.tree()->backupRoot());
    else if (node == "phone")
        select(w, source);
    else if (node != "none")
        select(w, source->children.first());
    const std::unique_ptr<QMenu> menu = w.window.createMainTreeMenu();
    QCOMPARE(actionTexts(menu.get()), entries);
}

void TestMainWindow::messageListMenu_data()
{
    QTest::addColumn<QList<int>>("rows"); // rows of: alpha, beta, gamma alpha (recovered), delta (recovered)
    QTest::addColumn<QStringList>("entries");

    const QStringList enabled = {"Recover Selected Messages", "Export Selected Messages to File",
                                 "Set Contact Info for Selected Messages"};
    QStringList disabled = enabled;
    disabled.last() += " (disabled)";
    QTest::newRow("nothing selected") << QList<int>() << QStringList();
    QTest::newRow("one existing") << QList<int>{0} << disabled;
    QTest::newRow("one recovered, one existing") << QList<int>{1, 2} << disabled;
    QTest::newRow("recovered only") << QList<int>{2, 3} << enabled;
}

void TestMainWindow::messageListMenu()
{
    QFETCH(QList<int>, rows);
    QFETCH(QStringList, entries);

    Window w;
    _IOSDeviceItemNode *node = addMadeUpPhone(w);
    for (_MsgMessage *message : node->data->messageList())
        message->isDeleted = message->text.endsWith("a") && message->text != "alpha" && message->text != "beta";
    select(w, node->children.first());
    QCOMPARE(shownTexts(w), (QStringList{"alpha", "beta", "gamma alpha", "delta"}));
    for (int row : rows)
        w.ui()->treeViewSMS->selectionModel()->select(w.list()->indexOfRow(row),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::unique_ptr<QMenu> menu = w.window.createSmsMenu();
    QCOMPARE(actionTexts(menu.get()), entries);
}

void TestMainWindow::noKeyShowsAsText()
{
    Window w;
    QStringList texts;
    for (const QAction *action : w.window.findChildren<QAction *>())
        texts << action->text() << action->iconText();
    for (const QMenu *menu : w.window.findChildren<QMenu *>())
        texts << menu->title();
    for (const QAbstractButton *button : w.window.findChildren<QAbstractButton *>())
        texts << button->text();
    for (const QLabel *label : w.window.findChildren<QLabel *>())
        texts << label->text();
    texts << w.tree()->index(0, 0).data().toString() << w.tree()->index(1, 0).data().toString();
    _AbsDBItemNode *a = phone(w, 0);
    for (AbsTreeItemModel::_ItemNode *node : {static_cast<AbsTreeItemModel::_ItemNode *>(a), a->children.first(),
                                              static_cast<AbsTreeItemModel::_ItemNode *>(w.tree()->backupRoot())}) {
        select(w, node);
        texts << actionTexts(w.window.createMainTreeMenu().get());
    }
    w.ui()->treeViewSMS->setCurrentIndex(w.list()->indexOfRow(0));
    texts << actionTexts(w.window.createSmsMenu().get());
    QVERIFY(texts.size() > 30);
    for (const QString &text : texts)
        QVERIFY2(!text.startsWith("IDS_"), qPrintable(text));
}

void TestMainWindow::removeShownSource_data()
{
    QTest::addColumn<bool>("conversation"); // the source, or one of its conversations, is shown
    QTest::addColumn<bool>("removeNode"); // removed, or its records replaced
    QTest::newRow("source shown, removed") << false << true;
    QTest::newRow("conversation shown, removed") << true << true;
    QTest::newRow("conversation shown, records replaced") << true << false;
}

void TestMainWindow::removeShownSource()
{
    QFETCH(bool, conversation);
    QFETCH(bool, removeNode);

    Window w;
    QAbstractItemModelTester treeTester(w.tree(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester listTester(w.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    select(w, conversation ? a->children.first() : static_cast<AbsTreeItemModel::_ItemNode *>(a));
    QVERIFY(w.list()->rowCount() > 0);
    QCOMPARE(w.window.currentChat != nullptr, conversation);

    // Another source goes: the shown list stays.
    select(w, a);
    const int shown = w.list()->rowCount();
    w.window.releaseSource(b, true);
    QCOMPARE(w.list()->rowCount(), shown);

    if (conversation)
        select(w, a->children.first());
    w.window.releaseSource(a, removeNode);
    QCOMPARE(w.list()->rowCount(), 0);
    QVERIFY(!w.window.currentChat);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
    QCOMPARE(w.ui()->lbChatName->text(), QString());
    // Nothing shown borrows the old records any more.
    w.ui()->raShowOnlyDel->setChecked(true);
    w.ui()->treeViewSMS->header()->setSortIndicator(0, Qt::DescendingOrder);
    QCOMPARE(w.list()->rowCount(), 0);
    if (removeNode) {
        QCOMPARE(w.tree()->rowCount(w.tree()->index(0, 0)), 0);
    } else {
        QCOMPARE(a->children.size(), 0);
        QVERIFY(a->data->chats.isEmpty());
    }
}

void TestMainWindow::removeNodeAfterSelectNode()
{
    Window w;
    QAbstractItemModelTester treeTester(w.tree(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    _AbsDBItemNode *b = phone(w, 1);
    w.window.selectNode(b);
    QVERIFY(w.ui()->treeViewDS->isExpanded(w.tree()->indexOf(b)));
    w.window.releaseSource(b, true);
    QCoreApplication::processEvents();
    QVERIFY(!w.ui()->treeViewDS->currentIndex().isValid());

    // The queued call selects a node that is still there.
    _AbsDBItemNode *a = phone(w, 0);
    w.window.selectNode(a);
    QVERIFY(!w.ui()->treeViewDS->currentIndex().isValid());
    QTRY_COMPARE_WITH_TIMEOUT(AbsTreeItemModel::nodeOf(w.ui()->treeViewDS->currentIndex()),
                              static_cast<AbsTreeItemModel::_ItemNode *>(a), 30000);
    QVERIFY(w.list()->rowCount() > 0);
}

void TestMainWindow::readsSourceOnceUntilItChanges()
{
    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    select(w, a->children.first());
    QVERIFY(w.list()->rowCount() > 0);

    // A row added to the source's database behind the program's back tells
    // whether a click reads the database again.
    _MsgChat *chat = nullptr;
    for (_MsgChat *candidate : a->data->chatList()) {
        if (candidate->rowid > 0 && candidate->handles.size() == 1) {
            chat = candidate;
            break;
        }
    }
    QVERIFY(chat);
    const QString added = QStringLiteral("added behind the program's back");
    {
        Sqlite3DB db;
        db.openThrow(static_cast<IOS6MessageDb *>(a->database.data())->dbPath(), 2);
        db.executeThrow(Sqlite3Sql("INSERT INTO message (ROWID, guid, text, handle_id, service, date) "
                                   "VALUES (900000, 'ADDED', ?, ?, 'SMS', 500000000)")
                            .addTextParam(added)
                            .addInt64Param(chat->handles.constBegin().value()->rowid));
        db.executeThrow(Sqlite3Sql("INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, 900000)")
                            .addInt64Param(chat->rowid));
    }
    for (AbsTreeItemModel::_ItemNode *child : a->children) {
        select(w, child);
        QVERIFY(!shownTexts(w).contains(added));
    }
    select(w, a);
    QVERIFY2(!shownTexts(w).contains(added), "a click read the source's database again");

    // Records that change (after a recovery or a new number) are read again.
    w.tree()->rebuildChatNodes(a);
    select(w, a->children.first());
    select(w, a);
    QVERIFY2(shownTexts(w).contains(added), "the rebuilt source was not read again");
}

// A phone folder's load reads its live messages with its recovery, off the
// GUI thread: neither the phone nor a conversation reads a row when chosen.
void TestMainWindow::loadedPhoneShowsWithoutReading()
{
    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    StatementLog log(*static_cast<IOS6MessageDb *>(a->database.data()));
    QVERIFY(log.isOn());
    // The conversations keep the newest dates the tree was ordered by, so
    // an export orders them alike whether or not the phone was chosen.
    QMap<qint64, int> newest;
    for (const _MsgChat *chat : a->data->chatList())
        newest.insert(chat->rowid, chat->_last);
    select(w, a->children.first());
    QVERIFY(w.list()->rowCount() > 0);
    select(w, a);
    int live = 0;
    for (const _MsgMessage *message : w.list()->messages())
        live += !message->isDeleted;
    QVERIFY(live > 0);
    const QStringList reads = log.messageReadsOn(QThread::currentThread());
    QVERIFY2(reads.isEmpty(), qPrintable(reads.join('\n')));
    for (const _MsgChat *chat : a->data->chatList())
        QCOMPARE(chat->_last, newest.value(chat->rowid));
}

int TestMainWindow::heldAfterChoice(Window &w)
{
    if (!QTest::qWaitFor([&w] { return !w.window.m_boundQueued; }, 30000))
        return std::numeric_limits<int>::max();
    int held = 0;
    for (AbsTreeItemModel::_ItemNode *child : w.tree()->deviceRoot()->children)
        held += static_cast<_AbsDBItemNode *>(child)->data->liveMessageCount();
    return held;
}

// With room for one phone's live messages, choosing phones and conversations
// in turn keeps all within the bound once the choice is shown, the shown
// phone of the choice before included; a held phone's list is filled with no
// form between the click and the list; a phone read again shows what it
// showed first, its recovered messages kept.
void TestMainWindow::choosingInTurnKeepsTheBound()
{
    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    QVERIFY(a->liveMessagesRead && b->liveMessagesRead);
    QHash<_AbsDBItemNode *, QStringList> firstList;
    QHash<_AbsDBItemNode *, QMap<qint64, QStringList>> firstChats;
    QHash<_AbsDBItemNode *, int> recovered;
    for (_AbsDBItemNode *source : {a, b}) {
        MsgMessageList list = source->data->messageList();
        stableSort(list, messageLessThan);
        firstList.insert(source, described(list));
        firstChats.insert(source, describedByChat(*source->data));
        recovered.insert(source, source->data->messages.size() - source->data->liveMessageCount());
        QVERIFY(recovered.value(source) > 0);
    }
    const int bound = qMax(a->data->liveMessageCount(), b->data->liveMessageCount());
    w.window.m_keptLiveMessages = bound;

    ProgressFormCounter forms;
    const QList<AbsTreeItemModel::_ItemNode *> choices = {a, b, a, b->children.first(), a, b};
    for (int i = 0; i < choices.size(); ++i) {
        AbsTreeItemModel::_ItemNode *chosen = choices.at(i);
        _AbsDBItemNode *source = sourceNodeOf(chosen);
        const bool held = source->liveMessagesRead;
        forms.shown = 0;
        select(w, chosen);
        const QString where = QStringLiteral("choice %1").arg(i + 1);
        QVERIFY2(w.list()->rowCount() > 0, qPrintable(where));
        if (held)
            QVERIFY2(forms.shown == 0, qPrintable(where + ": a form stood between the click and the list"));
        const int heldNow = heldAfterChoice(w);
        QVERIFY2(heldNow <= bound, qPrintable(QStringLiteral("%1: %2 held, bound %3").arg(where).arg(heldNow).arg(bound)));
        if (chosen == source) {
            QCOMPARE(described(w.list()->messages()), firstList.value(source));
            QCOMPARE(describedByChat(*source->data), firstChats.value(source));
        }
        for (_AbsDBItemNode *other : {a, b})
            QCOMPARE(other->data->messages.size() - other->data->liveMessageCount(), recovered.value(other));
    }
    QVERIFY(w.boxes.boxes.isEmpty());
}

// A conversation of a phone that gave its live messages back reads its own
// chats' rows, not the whole phone's.
void TestMainWindow::conversationReadsOnlyItsChats()
{
    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    const int allLive = b->data->liveMessageCount();
    QHash<qint64, int> liveByChat;
    for (const _MsgChat *chat : b->data->chatList()) {
        for (const _MsgMessage *message : chat->messages)
            liveByChat[chat->rowid] += !message->isDeleted;
    }
    w.window.m_keptLiveMessages = 0;
    select(w, a);
    heldAfterChoice(w);
    QCOMPARE(b->data->liveMessageCount(), 0);

    auto *conversation = static_cast<_ChatSessionItemNode *>(b->children.first());
    int expected = 0;
    for (const _MsgChat *chat : conversation->chats)
        expected += liveByChat.value(chat->rowid);
    QVERIFY(expected > 0 && expected < allLive);
    select(w, conversation);
    QCOMPARE(b->data->liveMessageCount(), expected);
    QVERIFY(!b->liveMessagesRead);
    int shownLive = 0;
    for (const _MsgMessage *message : w.list()->messages())
        shownLive += !message->isDeleted;
    QCOMPARE(shownLive, expected);
}

void TestMainWindow::cancelledReadLeavesTheViews_data()
{
    QTest::addColumn<bool>("escape"); // cancelled with Esc, or with the Cancel button

    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
}

// Cancel (or Esc) in the reading form stops the read: the views keep what
// they showed, as after any cancelled choice, nothing is told, and the phone
// is read whole when chosen again.
void TestMainWindow::cancelledReadLeavesTheViews()
{
    QFETCH(bool, escape);

    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    const int allLive = b->data->liveMessageCount();
    MsgMessageList firstB = b->data->messageList();
    stableSort(firstB, messageLessThan);
    const QStringList firstList = described(firstB);
    w.window.m_keptLiveMessages = 0;
    select(w, a);
    heldAfterChoice(w);
    QCOMPARE(b->data->liveMessageCount(), 0);
    const QStringList shownBefore = shownTexts(w);
    const QString countBefore = w.ui()->lbSMSCount->text();

    // The read waits until Cancel was pressed, so that it cannot end first.
    QSemaphore cancelled;
    // A bound on a hang, not a timing check.
    w.window.m_readHook = [&cancelled] { cancelled.tryAcquire(1, 60000); };
    ModalAnswerer answerer;
    QString status;
    answerer.expect("ProgressForm", [&](QWidget *form) {
        status = form->findChild<QLabel *>("lbStatus")->text();
        if (escape) {
            // Where the window system sends the key: the form's focus widget.
            QWidget *focus = form->focusWidget();
            QTest::keyClick(focus ? focus : form, Qt::Key_Escape);
        } else {
            form->grab().save(QStringLiteral(SNAPSHOT_DIR "/reading-box.png"));
            QTest::mouseClick(form->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
        }
        cancelled.release();
    });
    select(w, b);
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(status, QString("Reading messages..."));
    QCOMPARE(shownTexts(w), shownBefore);
    QCOMPARE(w.ui()->lbSMSCount->text(), countBefore);
    QVERIFY(!b->liveMessagesRead);
    QVERIFY2(b->data->liveMessageCount() < allLive, "the read went on after Cancel");
    QVERIFY(w.boxes.boxes.isEmpty());

    w.window.m_readHook = nullptr;
    select(w, a);
    select(w, b);
    QVERIFY(b->liveMessagesRead);
    QCOMPARE(described(w.list()->messages()), firstList);
}

void TestMainWindow::cancelledReadSelectsTheShownNode_data()
{
    QTest::addColumn<bool>("conversation"); // the cancelled choice: b's first conversation, or b
    QTest::addColumn<bool>("recoveredOnly"); // the view choice a is shown with

    QTest::newRow("phone") << false << false;
    QTest::newRow("phone, recovered only") << false << true;
    QTest::newRow("conversation") << true << false;
    QTest::newRow("conversation, recovered only") << true << true;
}

// After Cancel in the reading form, the tree selects again the node whose
// messages the views show, with its view choice, so that the roads act on
// what the window shows; the abandoned node, no longer selected, is read when
// chosen again.
void TestMainWindow::cancelledReadSelectsTheShownNode()
{
    QFETCH(bool, conversation);
    QFETCH(bool, recoveredOnly);

    Window w;
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    QSet<QString> textsOfA;
    for (const _MsgMessage *message : a->data->messageList())
        textsOfA << message->text;
    QSet<QString> textsOfB;
    QStringList textsOnlyOfB;
    for (const _MsgMessage *message : b->data->messageList()) {
        textsOfB << message->text;
        if (!textsOfA.contains(message->text))
            textsOnlyOfB << message->text;
    }
    QVERIFY(!textsOnlyOfB.isEmpty());
    w.window.m_keptLiveMessages = 0;
    select(w, a);
    heldAfterChoice(w);
    QCOMPARE(b->data->liveMessageCount(), 0);
    QRadioButton *choice = recoveredOnly ? w.ui()->raShowOnlyDel : w.ui()->raShowAllMsg;
    choice->setChecked(true);
    const QStringList shownBefore = described(w.list()->messages());
    const QString countBefore = w.ui()->lbSMSCount->text();
    QVERIFY(!shownBefore.isEmpty());

    AbsTreeItemModel::_ItemNode *abandoned = conversation ? b->children.first() : b;
    QSemaphore cancelled;
    // A bound on a hang, not a timing check.
    w.window.m_readHook = [&cancelled] { cancelled.tryAcquire(1, 60000); };
    {
        ModalAnswerer answerer;
        answerer.expect("ProgressForm", [&](QWidget *form) {
            QTest::mouseClick(form->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
            cancelled.release();
        });
        select(w, abandoned);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    w.window.m_readHook = nullptr;

    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(a));
    const QModelIndexList selectedRows = w.ui()->treeViewDS->selectionModel()->selectedRows();
    QCOMPARE(selectedRows.size(), 1);
    QCOMPARE(AbsTreeItemModel::nodeOf(selectedRows.first()), static_cast<AbsTreeItemModel::_ItemNode *>(a));
    QVERIFY(choice->isChecked());
    QCOMPARE(described(w.list()->messages()), shownBefore);
    QCOMPARE(w.ui()->lbSMSCount->text(), countBefore);
    QVERIFY(w.boxes.boxes.isEmpty());

    // The toolbar's export writes what the window shows: a's messages.
    const QString exported = m_home.filePath(QStringLiteral("cancelled-%1.txt").arg(QTest::currentDataTag()));
    {
        ModalAnswerer answerer;
        answerer.chooseFile(exported, "Text Files(*.txt)");
        w.window.exportAction->trigger();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QFile file(exported);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(exported));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &ofA : qAsConst(textsOfA))
        QVERIFY2(text.contains(ofA), qPrintable(ofA));
    for (const QString &ofB : qAsConst(textsOnlyOfB))
        QVERIFY2(!text.contains(ofB), qPrintable(ofB));

    // The abandoned node is chosen like any other, and read.
    ProgressFormCounter forms;
    select(w, abandoned);
    QCOMPARE(w.window.currentNode(), abandoned);
    QVERIFY(forms.shown > 0);
    QVERIFY(w.window.shownSource == b->data.data());
    QVERIFY(w.list()->rowCount() > 0);
    for (const _MsgMessage *message : w.list()->messages())
        QVERIFY2(textsOfB.contains(message->text), qPrintable(message->text));
}

void TestMainWindow::rightClickOfCancelledReadOpensNoMenu_data()
{
    QTest::addColumn<bool>("conversation"); // right-clicked: b's first conversation (a's shown), or b (a shown)
    QTest::addColumn<bool>("recoveredOnly"); // the view choice a is shown with
    QTest::addColumn<QString>("entry"); // chosen in any menu that opens

    QTest::newRow("phone") << false << false << "Disconnect Device";
    QTest::newRow("phone, export") << false << false << "Export Messages to File";
    QTest::newRow("phone, recovered only") << false << true << "Disconnect Device";
    QTest::newRow("conversation") << true << false << "Export Messages with this Contact to File";
    QTest::newRow("conversation, recovered only") << true << true << "Export Messages with this Contact to File";
}

// A right click whose read is cancelled opens no menu: the tree is back on
// the shown node, which the user did not point at. Right-clicked again and
// read, the node's own menu opens and acts on it.
void TestMainWindow::rightClickOfCancelledReadOpensNoMenu()
{
    QFETCH(bool, conversation);
    QFETCH(bool, recoveredOnly);
    QFETCH(QString, entry);

    Window w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    _AbsDBItemNode *a = phone(w, 0);
    _AbsDBItemNode *b = phone(w, 1);
    w.window.m_keptLiveMessages = 0;
    select(w, a);
    AbsTreeItemModel::_ItemNode *shown = conversation ? a->children.first() : a;
    select(w, shown);
    heldAfterChoice(w);
    QCOMPARE(b->data->liveMessageCount(), 0);
    (recoveredOnly ? w.ui()->raShowOnlyDel : w.ui()->raShowAllMsg)->setChecked(true);
    const QList<AbsTreeItemModel::_ItemNode *> phones = w.tree()->deviceRoot()->children;
    AbsTreeItemModel::_ItemNode *pointed = conversation ? b->children.first() : b;
    const QString exported =
        m_home.filePath(QStringLiteral("right-click-%1.txt").arg(QString(QTest::currentDataTag()).replace(' ', '-')));
    const auto answerMenu = [&](ModalAnswerer &answerer) {
        answerer.chooseMenuEntry(entry);
        if (entry.startsWith("Export"))
            answerer.chooseFile(exported, "Text Files(*.txt)");
    };

    QSemaphore cancelled;
    // A bound on a hang, not a timing check.
    w.window.m_readHook = [&cancelled] { cancelled.tryAcquire(1, 60000); };
    QStringList answered;
    {
        ModalAnswerer answerer;
        answerer.expect("ProgressForm", [&](QWidget *form) {
            QTest::mouseClick(form->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
            cancelled.release();
        });
        answerMenu(answerer);
        rightClick(w.ui()->treeViewDS, w.tree()->indexOf(pointed));
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        answered = answerer.answered;
    }
    w.window.m_readHook = nullptr;
    QCOMPARE(w.tree()->deviceRoot()->children, phones);
    QVERIFY(!QFile::exists(exported));
    QCOMPARE(answered, QStringList{"ProgressForm"});
    QCOMPARE(w.window.currentNode(), shown);
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));

    // Read this time: the menu is the pointed node's and acts on it.
    {
        ModalAnswerer answerer;
        answerMenu(answerer);
        rightClick(w.ui()->treeViewDS, w.tree()->indexOf(pointed));
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    if (entry == "Disconnect Device") {
        QCOMPARE(w.tree()->deviceRoot()->children, QList<AbsTreeItemModel::_ItemNode *>{a});
        return;
    }
    QFile file(exported);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(exported));
    const QString text = QString::fromUtf8(file.readAll());
    const MsgMessageList ofPointed = conversation
        ? messagesOfChats(static_cast<_ChatSessionItemNode *>(pointed)->chats)
        : b->data->messageList();
    QVERIFY(!ofPointed.isEmpty());
    for (const _MsgMessage *message : ofPointed)
        QVERIFY2(text.contains(message->text), qPrintable(message->text));
}

// A right click on a row of the message list chooses it and opens the list's
// menu for it.
void TestMainWindow::rightClickOfMessageRowOpensItsMenu()
{
    Window w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    select(w, phone(w, 0));
    QVERIFY(w.list()->rowCount() > 3);
    QTreeView *list = w.ui()->treeViewSMS;
    list->selectionModel()->select(w.list()->indexOfRow(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const _MsgMessage *pointed = w.list()->messages().at(2);
    const QString exported = m_home.filePath(QStringLiteral("right-click-row.txt"));
    {
        ModalAnswerer answerer;
        answerer.chooseMenuEntry("Export Selected Messages to File");
        answerer.chooseFile(exported, "Text Files(*.txt)");
        rightClick(list, w.list()->indexOfRow(2).sibling(2, 3));
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    QFile file(exported);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(exported));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(pointed->text), qPrintable(pointed->text));
    QCOMPARE(text.count("\r\n") - 1, 1); // the heading and the one row
}

void TestMainWindow::menuOpensAtItsRow_data()
{
    QTest::addColumn<bool>("sourceTree"); // the source tree, or the message list
    QTest::addColumn<bool>("keyboard"); // the Menu key, or a right click
    QTest::addColumn<QString>("firstEntry");

    QTest::newRow("source tree, Menu key") << true << true << "Recover Messages with this Contact";
    QTest::newRow("message list, Menu key") << false << true << "Recover Selected Messages";
    QTest::newRow("source tree, right click") << true << false << "Recover Messages with this Contact";
    QTest::newRow("message list, right click") << false << false << "Recover Selected Messages";
}

// The Menu key opens the view's menu at its current row, wherever the pointer
// rests (here outside the window); a right click opens it where it clicked.
void TestMainWindow::menuOpensAtItsRow()
{
    QFETCH(bool, sourceTree);
    QFETCH(bool, keyboard);
    QFETCH(QString, firstEntry);

    Window w;
    _IOSDeviceItemNode *node = addMadeUpPhone(w);
    w.window.resize(640, 440);
    w.window.move(40, 40);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    select(w, node->children.first());
    QCOMPARE(w.list()->rowCount(), 4);
    QTreeView *view = sourceTree ? w.ui()->treeViewDS : w.ui()->treeViewSMS;
    if (!sourceTree)
        view->setCurrentIndex(w.list()->indexOfRow(2));
    view->setFocus();
    const QPoint pointer = w.window.frameGeometry().bottomRight() + QPoint(20, 20);
    QCursor::setPos(pointer);
    const QModelIndex current = view->currentIndex();
    QVERIFY(current.isValid());
    QRect row = view->visualRect(current);
    row.moveTopLeft(view->viewport()->mapToGlobal(row.topLeft()));
    QVERIFY(!row.contains(QCursor::pos()));

    ModalAnswerer answerer(10000);
    QRect menu;
    QStringList entries;
    answerer.expect("QMenu", [&](QWidget *popup) {
        menu = popup->geometry();
        entries = actionTexts(static_cast<QMenu *>(popup));
        popup->close();
    });
    if (keyboard)
        menuKey(view);
    else
        rightClickAt(view, view->visualRect(current).center());
    QCOMPARE(answerer.answered, QStringList{"QMenu"});
    QCOMPARE(entries.value(0), firstEntry);
    if (keyboard)
        QVERIFY2(row.contains(menu.topLeft()), qPrintable(QString("menu at %1,%2, row %3,%4 %5x%6")
                                                             .arg(menu.x()).arg(menu.y()).arg(row.x()).arg(row.y())
                                                             .arg(row.width()).arg(row.height())));
    else
        QCOMPARE(menu.topLeft(), row.center());
}

void TestMainWindow::rightClickOnEmptySpaceOpensNoMenu_data()
{
    QTest::addColumn<bool>("sourceTree"); // the source tree, or the message list

    QTest::newRow("source tree, a phone current") << true;
    QTest::newRow("message list, two rows chosen") << false;
}

// A right click below the last row points at nothing: no menu opens, neither
// the current phone's (with Disconnect Device) nor the chosen messages', and
// the current node stays.
void TestMainWindow::rightClickOnEmptySpaceOpensNoMenu()
{
    QFETCH(bool, sourceTree);

    Window w;
    _IOSDeviceItemNode *node = addMadeUpPhone(w);
    w.window.resize(640, 440);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    select(w, node);
    if (!sourceTree) {
        select(w, node->children.first());
        for (int row : {1, 2})
            w.ui()->treeViewSMS->selectionModel()->select(w.list()->indexOfRow(row),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    const QList<AbsTreeItemModel::_ItemNode *> phones = w.tree()->deviceRoot()->children;
    AbsTreeItemModel::_ItemNode *current = w.window.currentNode();
    QTreeView *view = sourceTree ? w.ui()->treeViewDS : w.ui()->treeViewSMS;
    const QPoint empty(10, view->viewport()->height() - 5);
    QVERIFY(!view->indexAt(empty).isValid());

    ModalAnswerer answerer(10000);
    QStringList entries;
    answerer.expect("QMenu", [&](QWidget *popup) {
        entries = actionTexts(static_cast<QMenu *>(popup));
        popup->close();
    });
    rightClickAt(view, empty);
    QVERIFY2(answerer.answered.isEmpty(), qPrintable(entries.join(", ")));
    QCOMPARE(w.tree()->deviceRoot()->children, phones);
    QCOMPARE(w.window.currentNode(), current);
}

void TestMainWindow::damagedStartupPhone()
{
    // Runs last: it adds a third folder, between a and b by name, and removes it.
    const QString folder = appDataDir().absoluteFilePath("virtual_ios/ab");
    const QString path = RecoveryFixture::dbPath(folder);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    {
        Window w;
        // Named in words in the one note after the listing, not as an error.
        QCOMPARE(w.boxes.boxes.size(), 1);
        const QString text = w.boxes.boxes[0].text;
        QVERIFY2(!text.startsWith("An Error Occurred.") && text.contains(folder.toHtmlEscaped())
                     && text.contains("is no database"),
                 qPrintable(text));
        QCOMPARE(w.tree()->deviceRoot()->children.size(), 3);
        QCOMPARE(phone(w, 1)->text, QString("ab"));
        QCOMPARE(phone(w, 1)->children.size(), 0);
        QVERIFY(!phone(w, 0)->children.isEmpty());
        QVERIFY(!phone(w, 2)->children.isEmpty());
    }
    removeDirRecursively(folder);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

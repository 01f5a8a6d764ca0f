#include "datafolder.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "recoveryfixture.h"
#include "sourcenodes.h"
#include "ui_mainwindow.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

namespace {

// Records the addresses the window asks the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

// Every entry of the menus, the toolbar and the context menus, with the
// selection it is tried under and what its slot does first (see entries_data).
struct EntryRow
{
    const char *name;
    const char *place;
    const char *entry;
    const char *selection;
    bool enabled;
    const char *effect;
    const char *detail;
};

const EntryRow kEntryRows[] = {
    {"File: recover, nothing chosen", "File", "Recover to iPhone", "none", false, "", ""},
    {"File: recover a phone", "File", "Recover to iPhone", "phone", true, "restore", ""},
    {"File: load a backup", "File", "Load iTunes Backup", "none", true, "load backup", ""},
    {"File: export, nothing chosen", "File", "Export Messages to File", "none", false, "", ""},
    {"File: export a phone", "File", "Export Messages to File", "phone", true, "export all", ""},
    {"File: export a conversation", "File", "Export Messages to File", "chat", true, "export shown", ""},
    {"File: export chosen messages", "File", "Export Messages to File", "rows", true, "export selected", ""},
    {"File: into a backup, nothing chosen", "File", "Export Messages to iTunes Backup", "none", false, "", ""},
    {"File: into a backup", "File", "Export Messages to iTunes Backup", "chat", true, "merge into backup", ""},
    {"File: exit", "File", "Exit", "none", true, "close", ""},
    {"Tools: update", "Tools", "Check for Update", "none", true, "open address", "http://update.test/sms_check_update.php"},
    {"Tools: clear cache", "Tools", "Clear Cache files", "none", true, "info box", "Successfully cleared cache files."},
    {"Help: help", "Help", "Help", "none", true, "open address", "http://help.test/"},
    {"Help: feedback", "Help", "Feedback and Support", "none", true, "open address", "http://support.test/"},
    {"Help: about", "Help", "About", "none", true, "about", ""},
    {"toolbar: recover chosen messages", "toolbar", "Recover to iPhone", "rows", true, "restore", ""},
    {"toolbar: export chosen messages", "toolbar", "Export Messages to File", "rows", true, "export selected", ""},
    {"toolbar: export a conversation", "toolbar", "Export Messages to File", "chat", true, "export shown", ""},
    {"toolbar: export a phone", "toolbar", "Export Messages to File", "phone", true, "export all", ""},
    {"toolbar: home", "toolbar", "Home", "none", true, "open address", "http://home.test/"},
    {"phone: recover all", "source tree", "Recover All Messages", "phone", true, "restore", ""},
    {"phone: export all", "source tree", "Export Messages to File", "phone", true, "export all", ""},
    {"phone: view cache", "source tree", "View Cache Files", "phone", true, "open cache", ""},
    {"phone: disconnect", "source tree", "Disconnect Device", "phone", true, "disconnect", ""},
    {"conversation: recover", "source tree", "Recover Messages with this Contact", "chat", true, "restore", ""},
    {"conversation: export", "source tree", "Export Messages with this Contact to File", "chat", true, "export shown", ""},
    {"made-up conversation: set number", "source tree", "Set Contact Info", "made-up chat", true, "set number", ""},
    {"backup root: load", "source tree", "Load iTunes Backup", "backups", true, "load backup", ""},
    {"list: recover chosen", "message list", "Recover Selected Messages", "rows", true, "restore", ""},
    {"list: export chosen", "message list", "Export Selected Messages to File", "rows", true, "export selected", ""},
    {"list: set number of existing messages", "message list", "Set Contact Info for Selected Messages", "rows", false, "", ""},
    {"list: set number of recovered messages", "message list", "Set Contact Info for Selected Messages", "recovered rows", true, "set number", ""},
};

} // namespace

// Triggers every entry of the main window's menu bar, toolbar and two context
// menus and checks that it reached its own slot: each slot's first visible
// step (the dialog it opens, the box it shows, the address it opens, the
// messages it exports) differs from its neighbours', so a swapped connection
// fails a row. Disabled entries are checked for their enabling rule only.
class TestMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entries_data();
    void entries();
    void everyEntryHasARow();

private:
    struct Window
    {
        // The start-up phones load once the event loop runs; here at once.
        Window() { window.openStartupPhones(); }
        MessageBoxSink boxes;
        MainWindow window;
        std::unique_ptr<QMenu> popup; // the context menu last built
    };

    static QList<QAction *> entriesOf(Window &w, const QString &place);
    static QAction *findEntry(Window &w, const QString &place, const QString &text);
    static void select(Window &w, const QString &selection);
    static int textExportLines(const QString &path);

    QTemporaryDir m_home;
    QTranslator m_translator;
    OpenedUrls m_opened;
};

void TestMenus::initTestCase()
{
    initTranslations();
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_translator);
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");
    qputenv("CHATRESCUE_HELP_URL", "http://help.test/");
    qputenv("CHATRESCUE_SUPPORT_URL", "http://support.test/");
    qputenv("CHATRESCUE_HOME_URL", "http://home.test/");
    QDesktopServices::setUrlHandler("http", &m_opened, "open");
    QDesktopServices::setUrlHandler("https", &m_opened, "open");
    QDesktopServices::setUrlHandler("file", &m_opened, "open");

    // One virtual phone whose sms.db lost a conversation and some messages,
    // so that it has recovered messages and a made-up conversation.
    const QString folder = appDataDir().absoluteFilePath(QStringLiteral("virtual_ios/a"));
    const QString path = RecoveryFixture::dbPath(folder);
    RecoveryFixture::Options options;
    options.messages = 40;
    options.chats = 4;
    options.seed = 7;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    RecoveryFixture::deleteConversations(path, messages, {3});
    RecoveryFixture::deleteShare(path, messages, 0.2, 11);
}

QList<QAction *> TestMenus::entriesOf(Window &w, const QString &place)
{
    QList<QAction *> entries;
    if (place == "toolbar") {
        entries = w.window.ui->mainToolBar->actions();
    } else if (place == "message list") {
        w.popup = w.window.createSmsMenu();
        if (w.popup)
            entries = w.popup->actions();
    } else if (place.startsWith("source tree")) {
        w.popup = w.window.createMainTreeMenu();
        if (w.popup)
            entries = w.popup->actions();
    } else {
        for (QAction *top : w.window.ui->menuBar->actions()) {
            if (top->menu() && top->menu()->title() == place)
                entries = top->menu()->actions();
        }
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](QAction *a) { return a->isSeparator(); }),
        entries.end());
    return entries;
}

QAction *TestMenus::findEntry(Window &w, const QString &place, const QString &text)
{
    for (QAction *action : entriesOf(w, place)) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// "none", "phone", "chat" (the first conversation), "made-up chat",
// "backups" (the backup root), "rows" (two existing messages of the first
// conversation) or "recovered rows" (two recovered ones).
void TestMenus::select(Window &w, const QString &selection)
{
    ItemModelMain *tree = w.window.mainModel;
    QTreeView *view = w.window.ui->treeViewDS;
    ItemModelSms *list = w.window.smsModel;
    AbsTreeItemModel::_ItemNode *phone = tree->deviceRoot()->children.value(0);
    QVERIFY(phone);
    const bool recovered = selection == "recovered rows" || selection == "made-up chat";
    // The rows of the shown list holding messages (not system items) of the kind asked.
    const auto rowsOfKind = [list, recovered] {
        QList<int> rows;
        for (int row = 0; row < list->rowCount(); ++row) {
            const _MsgMessage *message = list->messages().value(row);
            if (message && message->isDeleted == recovered && message->item_type == 0)
                rows << row;
        }
        return rows;
    };

    if (selection == "none" || selection == "phone" || selection == "backups") {
        AbsTreeItemModel::_ItemNode *node = selection == "phone" ? phone
            : selection == "backups"                             ? tree->backupRoot()
                                                                 : nullptr;
        view->setCurrentIndex(node ? tree->indexOf(node) : QModelIndex());
        return;
    }
    // A phone's messages are read when it is first shown; then each
    // conversation in turn until one has two messages of the kind asked.
    view->setCurrentIndex(tree->indexOf(phone));
    const bool madeUp = selection == "made-up chat";
    for (AbsTreeItemModel::_ItemNode *child : phone->children) {
        const auto *node = static_cast<_ChatSessionItemNode *>(child);
        if (node->chats.size() != 1 || isMadeUpChat(node->chats.first()) != madeUp)
            continue;
        view->setCurrentIndex(tree->indexOf(child));
        const QList<int> rows = rowsOfKind();
        if (rows.size() < 2)
            continue;
        if (selection.endsWith("rows")) {
            for (int row : rows.mid(0, 2))
                w.window.ui->treeViewSMS->selectionModel()->select(list->indexOfRow(row),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        return;
    }
    QFAIL(qPrintable("the fixture phone has no conversation for " + selection));
}

int TestMenus::textExportLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count("\r\n") - 1; // less the heading
}

void TestMenus::entries_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("enabled");
    // What the slot does first: "restore" (the box that says no phone is
    // connected: a phone folder is no restore target), "load backup" / "merge into backup" (the backup chooser,
    // without / with the source held), "export selected" / "export shown" /
    // "export all" (a text export of those messages), "about", "set number",
    // "info box", "open address" (the address in `detail`), "open cache",
    // "disconnect", "close".
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("detail");

    for (const EntryRow &r : kEntryRows) {
        QTest::newRow(r.name) << QString(r.place) << QString(r.entry) << QString(r.selection) << r.enabled
                              << QString(r.effect) << QString(r.detail);
    }
}

void TestMenus::entries()
{
    QFETCH(QString, place);
    QFETCH(QString, entry);
    QFETCH(QString, selection);
    QFETCH(bool, enabled);
    QFETCH(QString, effect);
    QFETCH(QString, detail);

    m_opened.urls.clear();
    Window w;
    w.window.show();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    select(w, selection);
    if (QTest::currentTestFailed())
        return;
    QAction *action = findEntry(w, place, entry);
    QVERIFY2(action, qPrintable(QStringLiteral("no entry \"%1\" in %2").arg(entry, place)));
    QCOMPARE(action->isEnabled(), enabled);
    if (!enabled)
        return;

    // What each effect's messages are, read before the action changes anything.
    int expectedCount = -1;
    if (effect == "export selected")
        expectedCount = 2;
    else if (effect == "export shown")
        expectedCount = w.window.smsModel->messages().size();
    // The three lists differ in size, so a slot that takes the wrong one fails.
    if (effect == "export shown") {
        const auto *phone = static_cast<_AbsDBItemNode *>(w.window.mainModel->deviceRoot()->children.value(0));
        QVERIFY2(expectedCount > 2 && expectedCount < phone->data->messageList().size(),
            "the conversation has more messages than the two chosen and fewer than the phone");
    }
    else if (effect == "export all")
        expectedCount = w.window.messagesOfCurrentNode().size();
    const int phones = w.window.mainModel->deviceRoot()->children.size();

    ModalAnswerer answerer;
    bool heldWhileChoosing = false;
    const QString exported = m_home.filePath(QStringLiteral("export-%1.txt").arg(QTest::currentDataTag()));
    w.boxes.answer = [](const MessageBoxSink::Box &) { return int(QMessageBox::No); };
    if (effect == "load backup" || effect == "merge into backup") {
        answerer.expect("LoadItunesBackupDlg", [&](QWidget *dialog) {
            heldWhileChoosing = !w.window.m_sourceHolds.isEmpty();
            static_cast<QDialog *>(dialog)->reject();
        });
    } else if (effect.startsWith("export")) {
        answerer.chooseFile(exported, "Text Files(*.txt)");
    } else if (effect == "about") {
        answerer.rejectDialog("AboutUsForm");
    } else if (effect == "set number") {
        answerer.rejectDialog("SetMsgNumDialog");
    }
    if (effect == "open address" && detail.contains("update.test"))
        qputenv("CHATRESCUE_WEB_HOST", "update.test");
    action->trigger();
    qunsetenv("CHATRESCUE_WEB_HOST");
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(answerer.pending(), 0);

    if (effect == "restore") {
        // A phone folder is no restore target: no chooser opens, the box
        // says that no phone is connected.
        QVERIFY(answerer.answered.isEmpty());
        QCOMPARE(w.boxes.boxes.size(), 1);
        QCOMPARE(w.boxes.boxes.first().text,
                 QString("No iPhone is connected. Please connect your iPhone with a USB cable and try again."));
    } else if (effect == "load backup" || effect == "merge into backup") {
        QCOMPARE(heldWhileChoosing, effect == "merge into backup");
    } else if (effect.startsWith("export")) {
        QCOMPARE(textExportLines(exported), expectedCount);
    } else if (effect == "info box") {
        QCOMPARE(w.boxes.boxes.size(), 1);
        QCOMPARE(w.boxes.boxes.first().text, detail);
    } else if (effect == "open address") {
        QCOMPARE(m_opened.urls.size(), 1);
        QVERIFY2(m_opened.urls.first().toString().startsWith(detail), qPrintable(m_opened.urls.first().toString()));
    } else if (effect == "open cache") {
        QCOMPARE(m_opened.urls.size(), 1);
        QCOMPARE(m_opened.urls.first().toLocalFile(), appDataDir().absoluteFilePath("ios_cache/virtual.a"));
    } else if (effect == "disconnect") {
        QCOMPARE(w.window.mainModel->deviceRoot()->children.size(), phones - 1);
    } else if (effect == "close") {
        QVERIFY(!w.window.isVisible());
    }
    if (effect != "restore" && effect != "info box" && !effect.startsWith("export"))
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    if (effect != "open address" && effect != "open cache" && !effect.startsWith("export"))
        QVERIFY(m_opened.urls.isEmpty());
}

// A new entry without a row fails here, so the table keeps up with the menus.
void TestMenus::everyEntryHasARow()
{
    QStringList missing;
    for (const char *selection : {"none", "phone", "chat", "made-up chat", "backups", "rows", "recovered rows"}) {
        Window w;
        select(w, selection);
        for (const char *place : {"File", "Tools", "Help", "toolbar", "source tree", "message list"}) {
            for (const QAction *action : entriesOf(w, place)) {
                if (action->text().isEmpty())
                    continue;
                const QString key = QString::fromLatin1(place) + " > " + action->text();
                const bool listed = std::any_of(std::begin(kEntryRows), std::end(kEntryRows),
                    [&](const EntryRow &r) { return QString::fromLatin1(r.place) + " > " + r.entry == key; });
                if (!listed && !missing.contains(key))
                    missing << key;
            }
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
}

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"

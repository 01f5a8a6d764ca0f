#pragma once

#include "abstreeitemmodel.h"
#include "bubbleviewmgr.h"
#include "heldmessages.h"
#include "msgrecords.h"
#include "workerbox.h"

#include <QDir>
#include <QHash>
#include <QItemSelection>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

#include <functional>
#include <memory>

class ItemModelMain;
class ItemModelSms;
class QAction;
class QFontMetrics;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QPersistentModelIndex;
class QRadioButton;
class _AbsDBItemNode;
class _IOSDeviceItemNode;
class AbsIOSMessageDb;
class BackupManifest;
class IOS6MessageDb;
class IOSDevice;
class MsgData;
class ProgressForm;
class QThread;
struct RestoreCounts;

namespace Ui {
class MainWindow;
}

// The program's main window: the source tree, the message list and the bubble
// view, the menus and toolbar, the once-a-day update check with the status-bar
// link, and the phones of the data folder's "virtual_ios" opened at start-up.
// The constructor builds the whole window; the start-up phones load once the
// event loop runs, behind progress forms. Closing the window ends the event
// loop.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The context menus as they would be shown now (null where none would
    // be); the slots execute them at the cursor.
    std::unique_ptr<QMenu> createMainTreeMenu();
    std::unique_ptr<QMenu> createSmsMenu();

protected slots:
    void onCheckVersionReadyRead(QNetworkReply *reply);
    void onGetAdvLinkRead(QNetworkReply *reply);
    void iosDeviceConnected(void *device);
    void iosDeviceDisconnected(void *device);
    void onMainTreeSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onMainTreeContextMenu();
    void onSMSItemSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onSMSSortIndicatorChanged(int logicalIndex, Qt::SortOrder order);
    void onSMSContextMenu();
    void searchMessages();
    void searchCotnact();
    void raShowMsgSetChecked(bool checked);
    void miToI();
    void miToIChat();
    void miToIAll();
    void miToIToolbar();
    void miLoadiTunesBK();
    void miExport2ITunesBK();
    void miExport2ITunesBKChat();
    void miExport2ITunesBKAll();
    void miExport2ITunesBKToolbar();
    void miExport();
    void miExportChat();
    void miExportAll();
    void miExportToolbar();
    void miCheckUpdate();
    void miHelp();
    void miFeedback();
    void miAbout();
    void miHome();
    void miUnmoutDevice();
    void miClearCache();
    void miViewCache();
    void miSkipDeleted();
    void miMsgSetNumber();
    void miChatMsgSetNumber();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TestMainWindow;
    friend class TestPhoneFolder;
    friend class TestMenus;
    friend class TestPhoneTexts;
    friend class TestRoads;

    // Keeps a source node in the tree while a road or its worker uses the
    // node's database or records: a removal meanwhile (a detach, "Disconnect
    // Device", a new load of the same backup) only marks it gone, and the
    // last hold removes it when it ends. A road asks gone() after each modal
    // step and then ends quietly. A null node holds nothing.
    class SourceHold
    {
    public:
        SourceHold(MainWindow *window, _AbsDBItemNode *node);
        ~SourceHold();
        bool gone() const;

    private:
        Q_DISABLE_COPY(SourceHold)
        MainWindow *m_window;
        _AbsDBItemNode *m_node;
    };

    // A phone's road: busy for its device handle from the first step and for
    // its unique device id once read, so that a second attach event of the
    // same phone is ignored meanwhile; detached() tells a detach that arrived
    // during the road.
    class DeviceRoad
    {
    public:
        DeviceRoad(MainWindow *window, void *device);
        ~DeviceRoad();
        // False when another road is busy with this id.
        bool claimDeviceId(const QString &id);
        bool detached() const;

    private:
        Q_DISABLE_COPY(DeviceRoad)
        MainWindow *m_window;
        void *m_device;
        QString m_deviceId;
    };

    void createMenus();
    void updateActions();
    void sendUpdateRequests();
    // What the start-up phones leave to tell, gathered while they load and
    // shown once all are listed.
    struct StartupNotes
    {
        // Rich text, one each, shown together in one box.
        QStringList notes;
        // The phone folders (as the tree names them) whose message database
        // came without a log whose loss shows in nothing, as every sms.db
        // taken out of a backup: one line of the status bar names them.
        QStringList withoutLog;
        QList<const _AbsDBItemNode *> withoutLogNodes; // their nodes, in the same order
    };
    // Runs once: queued by the constructor, or called first by a test.
    void openStartupPhones();
    // Adds what the phone's load has to tell to `gathered`.
    void openStartupPhone(const QString &folder, StartupNotes &gathered);
    void showStartupNotes(const StartupNotes &gathered);
    // The status bar's one sentence for the phone folders named; with
    // metrics, fitted to `width` pixels with the names kept tellable apart.
    static QString withoutLogLine(const QStringList &folders, const QFontMetrics *metrics = nullptr, int width = 0);
    // The phones the status bar names until they change: a node that goes
    // takes its name with it.
    void setWithoutLogFolders(const QStringList &folders, const QList<const _AbsDBItemNode *> &nodes);
    void forgetWithoutLogFolder(const _AbsDBItemNode *node);
    void fitWithoutLogLine();
    void openWebLink(const QString &link);

    AbsTreeItemModel::_ItemNode *currentNode() const;
    AbsTreeItemModel::_ItemNode *firstSelectedNode() const;
    // `read` (optional) tells whether the list is the current source's
    // messages, empty or not: false for no source, and after a read that
    // failed (told) or was cancelled.
    MsgMessageList messagesOfCurrentNode(bool *read = nullptr);
    void selectNode(AbsTreeItemModel::_ItemNode *node);
    void clearMessageViews();
    MsgMessageList selectedMessages(bool includeRecovered, bool includeExisting) const;
    void showMessages(const MsgMessageList &list, _MsgChat *chat, const MsgData *source);
    // Memory held by the sources (mainwindowheld.cpp).
    // Marks the source used and, unless it holds its live messages, reads
    // them into its records on a worker behind a progress form: those of
    // `chatIds` only, or all for none (then it holds them). Rows already read
    // stay. Failed after the error box when the database failed, and quietly
    // when the source went or a worker is busy with its records meanwhile;
    // Cancelled when the user stopped the read.
    WorkerBox::Outcome loadSourceMessages(_AbsDBItemNode *source, const QList<qint64> &chatIds = {});
    WorkerBox::Outcome readSourceMessagesOnWorker(_AbsDBItemNode *source, const QList<qint64> &chatIds);
    // Bounds what the sources hold once the running slot has returned and
    // the chosen list is drawn; once for several calls meanwhile.
    void boundAfterShowing();
    // Marks `used` as just used, then gives back the live messages of the
    // sources used longest ago (never `used`, the shown or current one, or
    // one a worker or a road holds) until all together hold at most
    // m_keptLiveMessages.
    void boundLiveMessages(_AbsDBItemNode *used);
    // On a worker behind a progress form without Cancel.
    void giveBackLiveMessages(const QList<_AbsDBItemNode *> &sources);
    WorkerBox::Outcome showSourceNode(_AbsDBItemNode *source);
    QRadioButton *checkedViewChoice() const;
    // Selects `shown` again without reading anything and checks `choice`, as
    // they were before a choice that showed nothing of its own.
    void putBackShownNode(const QPersistentModelIndex &shown, QRadioButton *choice);
    void showNodeAsInMemory(AbsTreeItemModel::_ItemNode *node);
    // Removes a source node (removeNode) or gives it a new, empty MsgData
    // without conversation nodes; either way the message list, the bubble view
    // and currentChat let go of the source's records first when they show them.
    void releaseSource(_AbsDBItemNode *node, bool removeNode);

    // Done when the backup's database is open; Cancelled when the user
    // cancelled its password or its caching. A failure, told in a box, marks
    // the backup as holding nothing readable: choosing it again says nothing
    // and loads nothing (loading it from the backup list tries again).
    WorkerBox::Outcome loadITunesBackupNode(_AbsDBItemNode *node);

    // Roads (mainwindowroads.cpp and the files it names).
    // Runs the worker behind the form: watched, started, the form shown
    // modally, the worker waited for; true when the worker succeeded.
    bool runWorker(ProgressForm &form, QThread &worker);
    void releaseSourceHold(_AbsDBItemNode *node);
    // Every removal of a source node goes here (see SourceHold).
    void removeSourceNode(_AbsDBItemNode *node);
    bool isSourceGone(_AbsDBItemNode *node) const;
    void subscribeToDevices();
    void listPhoneBackups(const IOSDevice &phone);
    bool fetchByFileRelay(IOSDevice &phone);
    bool fetchByDeviceBackup(IOSDevice &phone, const DeviceRoad &road);
    void openFetchedPhone(const IOSDevice &phone, const DeviceRoad &road);
    // The message database of a source folder by its schema generation;
    // throws "invalid IOS db." for neither, and a text in words for a file
    // that SQLite cannot read at all.
    QSharedPointer<AbsIOSMessageDb> openSourceDatabase(const QDir &folder, const QString &mcc);
    // Why the source folder's message database cannot be read at all, in
    // words (AbsIOSMessageDb::readSchema); empty when it can.
    static QString unreadableSourceDatabase(const QDir &folder);
    // Recovers the node's deleted messages into its records and shows it.
    void recoverSource(_AbsDBItemNode *node, const SourceHold &hold);
    void runToolbarAction(void (MainWindow::*selected)(), void (MainWindow::*shown)(), void (MainWindow::*all)());
    void exportToFile(const MsgMessageList &list);
    void exportToITunesBackup(const MsgMessageList &list);
    void restoreToDevice(const MsgMessageList &list);
    _IOSDeviceItemNode *choosePhone();
    bool confirmRestore(const IOSDevice &phone, const SourceHold &phoneHold);
    void restoreThroughBackup(const MsgMessageList &list, IOSDevice &phone, const DeviceRoad &road);
    // Caches the backup's messages; the cached database, or null when the
    // worker failed, was cancelled or the hold's node went meanwhile.
    QSharedPointer<IOS6MessageDb> cacheBackupForMerge(BackupManifest *backup, const QString &mcc,
                                                      const SourceHold &hold);
    bool mergeIntoBackup(const MsgMessageList &list, const QString &mcc, IOS6MessageDb *database,
                         const QDir &backupDir, RestoreCounts *counts);
    void setMessagesNumber(const MsgMessageList &list);
    // The cache folders whose sources are loaded or in use by a road.
    QStringList cacheFoldersInUse() const;

    // The bubble view's two entries.
    void showBubbles(const MsgMessageList &list);
    void scrollBubblesTo(int row);

    Ui::MainWindow *ui;
    ItemModelMain *mainModel = nullptr;
    ItemModelSms *smsModel = nullptr;
    QAction *restoreAction = nullptr;
    QAction *loadITunesAction = nullptr;
    QAction *exportAction = nullptr;
    QAction *export2ITunesBKAction = nullptr;
    // A child of the window, so that tests see its replies.
    QNetworkAccessManager *network = nullptr;
    QPointer<QNetworkReply> checkVersionReply;
    QPointer<QNetworkReply> advReply;
    QLabel *advLabel = nullptr;
    // The status bar's sentence on phone folders without their log.
    QLabel *withoutLogLabel = nullptr;
    QStringList m_withoutLogFolders;
    QList<const _AbsDBItemNode *> m_withoutLogNodes;
    BubbleViewMgr bubbleView;
    _MsgChat *currentChat = nullptr;
    // The records the shown list borrows from, or null.
    const MsgData *shownSource = nullptr;
    bool m_startupPhonesOpened = false;
    // Tests lower it.
    int m_keptLiveMessages = HeldMessages::keptLiveMessages;
    // Called on the reading worker before a source's messages are read:
    // tests see there that the read runs behind its form.
    std::function<void()> m_readHook;
    quint64 m_sourceUses = 0;
    bool m_boundQueued = false;
    bool m_puttingBackSelection = false;
    // Sources whose records a worker is reading into or giving back.
    QSet<_AbsDBItemNode *> m_busySources;

    // Road state (see SourceHold and DeviceRoad).
    QHash<_AbsDBItemNode *, int> m_sourceHolds;
    QSet<_AbsDBItemNode *> m_goneSources;
    QSet<void *> m_busyDevices;
    QSet<QString> m_busyDeviceIds;
    QSet<void *> m_detachedDevices;
};

#pragma once

#include "abstreeitemmodel.h"
#include "bubbleviewmgr.h"
#include "msgrecords.h"

#include <QItemSelection>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class ItemModelMain;
class ItemModelSms;
class QAction;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class _AbsDBItemNode;
class MsgData;

namespace Ui {
class MainWindow;
}

// The program's main window: the source tree, the message list and the bubble
// view, the menus and toolbar, the once-a-day update check with the status-bar
// link, and the phones of the data folder's "virtual_ios" opened at start-up.
// The constructor builds the whole window before the event loop runs; closing
// it ends the event loop.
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

private:
    friend class TestMainWindow;

    void createMenus();
    void updateActions();
    void sendUpdateRequests();
    void openStartupPhones();
    void openStartupPhone(const QString &folder);
    void openWebLink(const QString &link);

    AbsTreeItemModel::_ItemNode *currentNode() const;
    AbsTreeItemModel::_ItemNode *firstSelectedNode() const;
    MsgMessageList messagesOfCurrentNode();
    void selectNode(AbsTreeItemModel::_ItemNode *node);
    void clearMessageViews();
    MsgMessageList selectedMessages(bool includeRecovered, bool includeExisting) const;
    void showMessages(const MsgMessageList &list, _MsgChat *chat, const MsgData *source);
    void showSourceNode(_AbsDBItemNode *source);
    void showNodeAsInMemory(AbsTreeItemModel::_ItemNode *node);
    // Removes a source node (removeNode) or gives it a new, empty MsgData
    // without conversation nodes; either way the message list, the bubble view
    // and currentChat let go of the source's records first when they show them.
    void releaseSource(_AbsDBItemNode *node, bool removeNode);

    void loadITunesBackupNode(_AbsDBItemNode *node);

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
    BubbleViewMgr bubbleView;
    _MsgChat *currentChat = nullptr;
    // The records the shown list borrows from, or null.
    const MsgData *shownSource = nullptr;
};

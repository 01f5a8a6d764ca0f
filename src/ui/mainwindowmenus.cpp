// MainWindow: the menu bar, the toolbar, the enabling rule of the source
// actions and the two context menus.
#include "mainwindow.h"

#include "itemmodelmain.h"
#include "sourcenodes.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

// Restore, export and export-to-backup start disabled and stay so until updateActions finds a
// readable source current; the load action is kept in a member so the backup root's context menu
// can offer the same action.
void MainWindow::createMenus()
{
    QMenu *file = ui->menuBar->addMenu(tr("File"));
    restoreAction = file->addAction(QIcon(QStringLiteral(":res/toi.png")), tr("IDS_MI_RESTORE_2_IOS_TOOLBAR"), this,
                                    &MainWindow::miToIToolbar);
    restoreAction->setEnabled(false);
    loadITunesAction = file->addAction(QIcon(QStringLiteral(":res/load_itunes.png")), tr("IDS_MI_LOAD_ITUNES_TOOLBAR"),
                                       this, &MainWindow::miLoadiTunesBK);
    exportAction = file->addAction(QIcon(QStringLiteral(":res/export.png")), tr("IDS_MI_EXPORT_TO_FILE_TOOLBAR"), this,
                                   &MainWindow::miExportToolbar);
    exportAction->setEnabled(false);
    export2ITunesBKAction = file->addAction(tr("IDS_MI_EXPORT_TO_ITUNE_BK"), this, &MainWindow::miExport2ITunesBKToolbar);
    export2ITunesBKAction->setEnabled(false);
    file->addAction(QIcon(QStringLiteral(":res/exit.png")), tr("Exit"), this, &QWidget::close);

    QMenu *tools = ui->menuBar->addMenu(tr("Tools"));
    tools->addAction(tr("IDS_MI_CHECK_UPDATE"), this, &MainWindow::miCheckUpdate);
    tools->addAction(tr("IDS_CLEAR_CACHE"), this, &MainWindow::miClearCache);

    QMenu *help = ui->menuBar->addMenu(tr("Help"));
    help->addAction(QIcon(QStringLiteral(":res/help.png")), tr("IDS_MI_HELP"), this, &MainWindow::miHelp);
    help->addAction(tr("IDS_MI_FEEDBACK"), this, &MainWindow::miFeedback);
    help->addAction(tr("IDS_MI_ABOUT"), this, &MainWindow::miAbout);

    // The toolbar takes the same action objects as the File menu, so each setEnabled call in
    // updateActions changes the menu entry and the button together.
    ui->mainToolBar->addAction(restoreAction);
    ui->mainToolBar->addAction(exportAction);
    ui->mainToolBar->addSeparator();
    QAction *home = ui->mainToolBar->addAction(QIcon(QStringLiteral(":res/home.png")), tr("IDS_MI_HOME"));
    connect(home, &QAction::triggered, this, &MainWindow::miHome);
}

namespace {

// True only when the node lies inside a source and that source carries a nothingReadable text; a
// node outside any source gives false, so callers still test the node's type themselves.
bool holdsNothingReadable(AbsTreeItemModel::_ItemNode *node)
{
    const _AbsDBItemNode *source = sourceNodeOf(node);
    return source && !source->nothingReadable.isEmpty();
}

} // namespace

void MainWindow::updateActions()
{
    // Setting the models announces a selection change before the menus exist.
    if (!exportAction)
        return;
    // A chat node counts only when it has a parent; a source without readable messages disables
    // all three actions even though it is selected.
    AbsTreeItemModel::_ItemNode *node = currentNode();
    // A source that holds nothing readable has nothing to export or recover.
    const bool source = node
        && (node->type == kDeviceNode || node->type == kBackupNode
            || (node->type == kChatSessionNode && node->parent))
        && !holdsNothingReadable(node);
    exportAction->setEnabled(source);
    export2ITunesBKAction->setEnabled(source);
    // Restore also needs a phone node under the device root: with a readable backup current and no
    // device node listed, export is enabled and restore is not.
    restoreAction->setEnabled(source && mainModel->countChildrenOfType(mainModel->deviceRoot(), kDeviceNode) > 0);
}

// Returns nullptr, and the caller shows no menu, when there is no current node, when the node's
// type has no entries, or when a chat node lies outside any source.
std::unique_ptr<QMenu> MainWindow::createMainTreeMenu()
{
    AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    const bool phoneListed = mainModel->countChildrenOfType(mainModel->deviceRoot(), kDeviceNode) > 0;
    switch (node->type) {
    case kRootBackupNode:
        // The same action as in the File menu, so its enabled state follows that one.
        menu->addAction(loadITunesAction);
        break;
    case kDeviceNode:
    case kBackupNode: {
        // Only restore-all and export-all depend on readability; viewing the cache and unmounting
        // stay available, so an unreadable source can still be looked at or removed.
        const bool readable = !holdsNothingReadable(node);
        menu->addAction(QIcon(QStringLiteral(":res/toi.png")), tr("IDS_MI_RESTORE_2_IOS_ALL"), this, &MainWindow::miToIAll)
            ->setEnabled(phoneListed && readable);
        menu->addAction(QIcon(QStringLiteral(":res/export.png")), tr("IDS_MI_EXPORT_TO_FILE_ALL"), this,
                        &MainWindow::miExportAll)
            ->setEnabled(readable);
        menu->addAction(tr("IDS_MI_VIEW_CACHE"), this, &MainWindow::miViewCache);
        // Unmount goes through removeSourceNode, which only marks the node gone while a hold on it
        // exists and removes it when the last hold ends.
        if (node->type == kDeviceNode)
            menu->addAction(QIcon(QStringLiteral(":res/unmount.png")), tr("IDS_MI_UMOUNT_DEVICE"), this,
                            &MainWindow::miUnmoutDevice);
        break;
    }
    case kChatSessionNode: {
        if (!sourceNodeOf(node))
            return nullptr;
        menu->addAction(QIcon(QStringLiteral(":res/toi.png")), tr("IDS_MI_RESTORE_2_IOS_CHAT"), this,
                        &MainWindow::miToIChat);
        menu->addAction(QIcon(QStringLiteral(":res/export.png")), tr("IDS_MI_EXPORT_TO_FILE_CHAT"), this,
                        &MainWindow::miExportChat);
        const auto *chatNode = static_cast<const _ChatSessionItemNode *>(node);
        // Only recovered messages take a number: a made-up chat of live
        // messages offers nothing to set.
        if (chatNode->chats.size() == 1 && chatNode->madeUpForRecovered)
            menu->addAction(tr("IDS_MI_SET_CHAT_MSG_NUMBER"), this, &MainWindow::miChatMsgSetNumber);
        break;
    }
    default:
        return nullptr;
    }
    return menu;
}

std::unique_ptr<QMenu> MainWindow::createSmsMenu()
{
    // Either kind of message counts here, so a selection holding only recovered or only live
    // messages still opens the menu.
    if (selectedMessages(true, true).isEmpty())
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    menu->addAction(QIcon(QStringLiteral(":res/toi.png")), tr("IDS_MI_RESTORE_2_IOS_SEL"), this, &MainWindow::miToI);
    menu->addAction(QIcon(QStringLiteral(":res/export.png")), tr("IDS_MI_EXPORT_TO_FILE_SEL"), this,
                    &MainWindow::miExport);
    // Enabled only when no live message is selected: with two recovered and one live message
    // selected, selectedMessages(false, true) has one entry and the entry is disabled.
    menu->addAction(tr("IDS_MI_MSG_SET_NUMBER"), this, &MainWindow::miMsgSetNumber)
        ->setEnabled(selectedMessages(false, true).isEmpty());
    return menu;
}

void MainWindow::onMainTreeContextMenu()
{
    // The menu is owned by the unique_ptr and deleted once exec returns, after any chosen action's
    // slot has run.
    if (std::unique_ptr<QMenu> menu = createMainTreeMenu())
        menu->exec(ui->treeViewDS->menuPosition());
}

void MainWindow::onSMSContextMenu()
{
    // Same as the tree's menu: no menu is shown when createSmsMenu returns nullptr.
    if (std::unique_ptr<QMenu> menu = createSmsMenu())
        menu->exec(ui->treeViewSMS->menuPosition());
}

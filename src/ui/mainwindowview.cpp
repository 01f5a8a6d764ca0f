// MainWindow: what a selection shows, the view choices, the sort order, and
// the two keyword searches.
#include "mainwindow.h"

#include "errorreport.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagebox.h"
#include "msgorder.h"
#include "stablesort.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QRadioButton>
#include <QScopedValueRollback>

#include <functional>

namespace {

const int kChatNameLength = 25;

// Rows start to count - 1, then 0 to start - 1, so that the row the search
// starts after is tried last. Returns the first matching row, or -1.
int searchRows(int count, int start, const std::function<bool(int)> &matches)
{
    for (int row = start; row < count; ++row) {
        if (matches(row))
            return row;
    }
    for (int row = 0; row < start && row < count; ++row) {
        if (matches(row))
            return row;
    }
    return -1;
}

QString shownChatName(const _MsgChat *chat)
{
    if (!chat)
        return QStringLiteral("All");
    const QString name = chat->displayName(false);
    if (name.size() > kChatNameLength)
        return name.left(kChatNameLength) + QStringLiteral("...");
    return name;
}

} // namespace

AbsTreeItemModel::_ItemNode *MainWindow::currentNode() const
{
    return AbsTreeItemModel::nodeOf(ui->treeViewDS->currentIndex());
}

AbsTreeItemModel::_ItemNode *MainWindow::firstSelectedNode() const
{
    const QModelIndexList rows = ui->treeViewDS->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : AbsTreeItemModel::nodeOf(rows.first());
}

MsgMessageList MainWindow::messagesOfCurrentNode(bool *read)
{
    if (read)
        *read = false;
    AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node || (node->type != kDeviceNode && node->type != kBackupNode))
        return MsgMessageList();
    auto *source = static_cast<_AbsDBItemNode *>(node);
    if (!source->database || loadSourceMessages(source) != WorkerBox::Outcome::Done)
        return MsgMessageList();
    if (read)
        *read = true;
    // Before the road holds the source, which keeps the bound from acting.
    boundLiveMessages(source);
    return source->data->messageList();
}

void MainWindow::selectNode(AbsTreeItemModel::_ItemNode *node)
{
    const QModelIndex index = mainModel->indexOf(node);
    if (!index.isValid())
        return;
    ui->treeViewDS->expand(index);
    // Held as a persistent index: the node may be removed before the call runs.
    const QPersistentModelIndex target(index);
    QMetaObject::invokeMethod(
        ui->treeViewDS,
        [view = ui->treeViewDS, target] {
            if (target.isValid())
                view->setCurrentIndex(target);
        },
        Qt::QueuedConnection);
}

void MainWindow::clearMessageViews()
{
    currentChat = nullptr;
    shownSource = nullptr;
    smsModel->clear();
    showBubbles(MsgMessageList());
    ui->lbSMSCount->setText(tr("Messages: 0"));
    ui->lbChatName->setText(QString());
}

MsgMessageList MainWindow::selectedMessages(bool includeRecovered, bool includeExisting) const
{
    MsgMessageList list;
    for (const QModelIndex &index : ui->treeViewSMS->selectionModel()->selectedRows(0)) {
        _MsgMessage *message = ItemModelSms::messageOf(index);
        if (message && (message->isDeleted ? includeRecovered : includeExisting))
            list.append(message);
    }
    return list;
}

void MainWindow::showMessages(const MsgMessageList &list, _MsgChat *chat, const MsgData *source)
{
    currentChat = chat;
    shownSource = source;
    MsgMessageList shown;
    if (ui->raShowAllMsg->isChecked()) {
        shown = list;
    } else {
        for (_MsgMessage *message : list) {
            if ((ui->raShowNoneDel->isChecked() && !message->isDeleted)
                || (ui->raShowOnlyDel->isChecked() && message->isDeleted))
                shown.append(message);
        }
    }
    if (ui->treeViewSMS->header()->sortIndicatorOrder() == Qt::AscendingOrder)
        stableSort(shown, messageLessThan);
    else
        stableSort(shown, messageGreaterThan);
    smsModel->setMessages(shown);
    showBubbles(shown);
    ui->lbSMSCount->setText(tr("Messages: %1").arg(shown.size()));
    ui->lbChatName->setText(shownChatName(chat));
}

WorkerBox::Outcome MainWindow::showSourceNode(_AbsDBItemNode *source)
{
    const WorkerBox::Outcome read = loadSourceMessages(source);
    switch (read) {
    case WorkerBox::Outcome::Done:
        showMessages(source->data->messageList(), nullptr, source->data.data());
        boundAfterShowing();
        break;
    case WorkerBox::Outcome::Failed:
        // A source whose messages cannot be read shows nothing, never what
        // the views held before, which belongs to another source.
        clearMessageViews();
        break;
    case WorkerBox::Outcome::Cancelled:
        // As a cancelled choice of a backup's password: the views keep what
        // they showed.
        break;
    }
    return read;
}

QRadioButton *MainWindow::checkedViewChoice() const
{
    if (ui->raShowOnlyDel->isChecked())
        return ui->raShowOnlyDel;
    if (ui->raShowNoneDel->isChecked())
        return ui->raShowNoneDel;
    return ui->raShowAllMsg;
}

void MainWindow::putBackShownNode(const QPersistentModelIndex &shown, QRadioButton *choice)
{
    {
        const QScopedValueRollback<bool> restoring(m_puttingBackSelection, true);
        ui->treeViewDS->setCurrentIndex(shown);
    }
    if (choice->isChecked())
        return;
    // Resetting the choice showed the abandoned node's records: the old
    // choice shows the node put back as it is in memory.
    choice->setChecked(true);
    if (!sourceNodeOf(currentNode()))
        clearMessageViews();
}

void MainWindow::onMainTreeSelected(const QItemSelection &selected, const QItemSelection &deselected)
{
    updateActions();
    // A selection put back shows what the views show already.
    if (selected.isEmpty() || m_puttingBackSelection)
        return;
    // The node the views show. A choice cancelled before it showed anything
    // (its read, a backup's password or caching) selects it again, so that
    // the tree never names a node whose messages are not the ones shown, and
    // a later click on the abandoned node reads it.
    const QPersistentModelIndex shown(deselected.isEmpty() ? QModelIndex()
                                                           : QModelIndex(deselected.first().topLeft()));
    QRadioButton *choice = checkedViewChoice();
    ui->raShowAllMsg->setChecked(true);
    AbsTreeItemModel::_ItemNode *node = AbsTreeItemModel::nodeOf(selected.first().topLeft());
    if (!node)
        return;
    if (node->type == kDeviceNode || node->type == kBackupNode) {
        auto *source = static_cast<_AbsDBItemNode *>(node);
        if (node->type == kBackupNode && !source->database) {
            switch (loadITunesBackupNode(source)) {
            case WorkerBox::Outcome::Done:
                break;
            case WorkerBox::Outcome::Failed:
                // As a source whose messages cannot be read.
                clearMessageViews();
                return;
            case WorkerBox::Outcome::Cancelled:
                putBackShownNode(shown, choice);
                return;
            }
        }
        if (source->database && showSourceNode(source) == WorkerBox::Outcome::Cancelled)
            putBackShownNode(shown, choice);
        return;
    }
    auto *chatNode = node->type == kChatSessionNode ? static_cast<_ChatSessionItemNode *>(node) : nullptr;
    _AbsDBItemNode *source = sourceNodeOf(node);
    if (!chatNode || chatNode->chats.isEmpty() || !source) {
        clearMessageViews();
        return;
    }
    // A conversation of a source that does not hold its live messages reads
    // its own chats' rows, never the whole source's; they join the chats that
    // the node borrows, which stay the same.
    if (source->database) {
        QList<qint64> chatIds;
        for (const _MsgChat *chat : qAsConst(chatNode->chats)) {
            // Made up for recovered rows: no row of the database names them.
            if (chat->rowid > 0)
                chatIds.append(chat->rowid);
        }
        const WorkerBox::Outcome read =
            chatIds.isEmpty() ? WorkerBox::Outcome::Done : loadSourceMessages(source, chatIds);
        if (read == WorkerBox::Outcome::Cancelled) {
            putBackShownNode(shown, choice);
            return;
        }
        if (read == WorkerBox::Outcome::Failed) {
            clearMessageViews();
            return;
        }
    }
    source->lastUse = ++m_sourceUses;
    showMessages(messagesOfChats(chatNode->chats), chatNode->chats.first(), source->data.data());
    boundAfterShowing();
}

void MainWindow::showNodeAsInMemory(AbsTreeItemModel::_ItemNode *node)
{
    _AbsDBItemNode *source = sourceNodeOf(node);
    if (!source)
        return;
    if (node == source) {
        showMessages(source->data->messageList(), nullptr, source->data.data());
        return;
    }
    auto *chatNode = static_cast<_ChatSessionItemNode *>(node);
    if (chatNode->chats.isEmpty())
        clearMessageViews();
    else
        showMessages(messagesOfChats(chatNode->chats), chatNode->chats.first(), source->data.data());
}

void MainWindow::raShowMsgSetChecked(bool)
{
    showNodeAsInMemory(firstSelectedNode());
}

void MainWindow::onSMSSortIndicatorChanged(int logicalIndex, Qt::SortOrder)
{
    if (logicalIndex != 0) {
        // Only the date column sorts; this emits the signal again for column 0.
        ui->treeViewSMS->header()->setSortIndicator(0, Qt::AscendingOrder);
        return;
    }
    showMessages(smsModel->messages(), currentChat, shownSource);
}

void MainWindow::onSMSItemSelected(const QItemSelection &selected, const QItemSelection &)
{
    // The first cell selected, without an index per cell (Ctrl+A selects
    // every row of the list).
    for (const QItemSelectionRange &range : selected) {
        if (range.isValid()) {
            if (ItemModelSms::messageOf(range.topLeft()))
                scrollBubblesTo(range.top());
            return;
        }
    }
}

void MainWindow::searchMessages()
{
    const QString keyword = ui->txtSMSKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const MsgMessageList &shown = smsModel->messages();
    if (shown.isEmpty()) {
        showInfoMsg(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    const QModelIndex current = ui->treeViewSMS->currentIndex();
    const int start = current.isValid() ? current.row() + 1 : 0;
    const int found = searchRows(shown.size(), start, [&](int row) {
        return shown.at(row)->listText().contains(keyword, Qt::CaseInsensitive);
    });
    if (found >= 0)
        ui->treeViewSMS->setCurrentIndex(smsModel->indexOfRow(found));
    else
        showInfoMsg(tr("IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0").arg(keyword.toHtmlEscaped()));
}

void MainWindow::searchCotnact()
{
    AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node)
        return;
    AbsTreeItemModel::_ItemNode *source = nullptr;
    int start = 0;
    if (node->type == kDeviceNode || node->type == kBackupNode) {
        source = node;
    } else if (node->type == kChatSessionNode && node->parent) {
        source = node->parent;
        start = source->children.indexOf(node) + 1;
    } else {
        return;
    }
    const QString keyword = ui->txtHandleKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QList<AbsTreeItemModel::_ItemNode *> conversations = source->children;
    const int found = searchRows(conversations.size(), start, [&](int row) {
        return conversations.at(row)->text.contains(keyword, Qt::CaseInsensitive);
    });
    if (found >= 0)
        ui->treeViewDS->setCurrentIndex(mainModel->indexOf(conversations.at(found)));
    else
        showInfoMsg(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(keyword.toHtmlEscaped()));
}

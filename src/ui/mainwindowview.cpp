// MainWindow: what a selection shows, the view choices, the sort order, and
// the two keyword searches.
#include "mainwindow.h"

#include "errorreport.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagebox.h"
#include "msgorder.h"
#include "progressform.h"
#include "stablesort.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

MsgMessageList MainWindow::messagesOfCurrentNode()
{
    AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node || (node->type != kDeviceNode && node->type != kBackupNode))
        return MsgMessageList();
    auto *source = static_cast<_AbsDBItemNode *>(node);
    if (!source->database || !loadSourceMessages(source))
        return MsgMessageList();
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

bool MainWindow::loadSourceMessages(_AbsDBItemNode *source)
{
    if (!source->liveMessagesRead) {
        // Said once, when the source was opened: its name tells it again.
        if (!source->nothingReadable.isEmpty())
            return false;
        if (!readSourceMessagesOnWorker(source))
            return false;
    }
    boundLiveMessages(source);
    return true;
}

bool MainWindow::readSourceMessagesOnWorker(_AbsDBItemNode *source)
{
    // A selection queued before a form opened may arrive while it shows:
    // one worker at a time writes a source's records.
    if (m_busySources.contains(source))
        return false;
    m_busySources.insert(source);
    SourceHold hold(this, source);
    // The worker's own references: the node may lose both meanwhile.
    const QSharedPointer<AbsIOSMessageDb> database = source->database;
    MsgDataPtr data = source->data;
    QByteArray error;
    {
        ProgressForm form(QString(), this);
        std::unique_ptr<QThread> worker(QThread::create([&form, &database, &data, &error] {
            form.postUpdateProgress(tr("Reading messages..."), -1, QString());
            try {
                database->messages(data, 0);
            } catch (const std::exception &e) {
                error = e.what();
            } catch (...) {
                error = "MainWindow::readSourceMessagesOnWorker, unknown failure.";
            }
            form.postSucceed(QString());
        }));
        runWorker(form, *worker);
    }
    m_busySources.remove(source);
    if (!error.isEmpty()) {
        qWarning("MainWindow::onMainTreeSelected, %s", error.constData());
        showErrorAndReport(QString::fromUtf8(error));
        return false;
    }
    if (hold.gone() || source->data != data || source->database != database)
        return false;
    source->liveMessagesRead = true;
    return true;
}

void MainWindow::boundLiveMessages(_AbsDBItemNode *used)
{
    if (used)
        used->lastUse = ++m_sourceUses;
    // A road borrows the records of the sources it works on.
    for (auto it = m_sourceHolds.constBegin(); it != m_sourceHolds.constEnd(); ++it) {
        if (it.key() != used)
            return;
    }
    const _AbsDBItemNode *current = sourceNodeOf(currentNode());
    qint64 held = 0;
    QList<_AbsDBItemNode *> givable;
    for (AbsTreeItemModel::_ItemNode *root :
         {static_cast<AbsTreeItemModel::_ItemNode *>(mainModel->deviceRoot()),
          static_cast<AbsTreeItemModel::_ItemNode *>(mainModel->backupRoot())}) {
        for (AbsTreeItemModel::_ItemNode *child : root->children) {
            auto *source = static_cast<_AbsDBItemNode *>(child);
            if (!source->database || !source->liveMessagesRead)
                continue;
            held += source->data->liveMessageCount();
            if (source != used && source != current && source->data.data() != shownSource
                && !m_busySources.contains(source))
                givable.append(source);
        }
    }
    stableSort(givable, [](const _AbsDBItemNode *a, const _AbsDBItemNode *b) { return a->lastUse < b->lastUse; });
    QList<_AbsDBItemNode *> given;
    for (_AbsDBItemNode *source : qAsConst(givable)) {
        if (held <= m_keptLiveMessages)
            break;
        held -= source->data->liveMessageCount();
        given.append(source);
    }
    if (!given.isEmpty())
        giveBackLiveMessages(given);
}

void MainWindow::giveBackLiveMessages(const QList<_AbsDBItemNode *> &sources)
{
    QList<MsgDataPtr> records;
    std::vector<std::unique_ptr<SourceHold>> holds;
    for (_AbsDBItemNode *source : sources) {
        holds.push_back(std::make_unique<SourceHold>(this, source));
        records.append(source->data);
        source->liveMessagesRead = false;
        m_busySources.insert(source);
    }
    {
        ProgressForm form(QString(), this);
        std::unique_ptr<QThread> worker(QThread::create([&form, &records] {
            for (const MsgDataPtr &data : qAsConst(records))
                data->releaseLiveMessages();
#ifdef __GLIBC__
            // The records were many small blocks: without this the pages
            // they held stay with the process.
            malloc_trim(0);
#endif
            form.postSucceed(QString());
        }));
        runWorker(form, *worker);
    }
    for (_AbsDBItemNode *source : sources)
        m_busySources.remove(source);
}

void MainWindow::showSourceNode(_AbsDBItemNode *source)
{
    // A source whose messages cannot be read shows nothing, never what the
    // views held before, which belongs to another source.
    if (loadSourceMessages(source))
        showMessages(source->data->messageList(), nullptr, source->data.data());
    else
        clearMessageViews();
}

void MainWindow::onMainTreeSelected(const QItemSelection &selected, const QItemSelection &)
{
    updateActions();
    if (selected.isEmpty())
        return;
    ui->raShowAllMsg->setChecked(true);
    AbsTreeItemModel::_ItemNode *node = AbsTreeItemModel::nodeOf(selected.first().topLeft());
    if (!node)
        return;
    if (node->type == kDeviceNode || node->type == kBackupNode) {
        auto *source = static_cast<_AbsDBItemNode *>(node);
        if (node->type == kBackupNode && !source->database)
            loadITunesBackupNode(source);
        if (source->database)
            showSourceNode(source);
        return;
    }
    auto *chatNode = node->type == kChatSessionNode ? static_cast<_ChatSessionItemNode *>(node) : nullptr;
    _AbsDBItemNode *source = sourceNodeOf(node);
    if (!chatNode || chatNode->chats.isEmpty() || !source) {
        clearMessageViews();
        return;
    }
    // Until its source has been shown, a conversation holds only the rows
    // the recovery found: its live messages are read as the source's are.
    // They join the chats that the node borrows, which stay the same.
    if (source->database && !loadSourceMessages(source)) {
        clearMessageViews();
        return;
    }
    showMessages(messagesOfChats(chatNode->chats), chatNode->chats.first(), source->data.data());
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
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty() && ItemModelSms::messageOf(indexes.first()))
        scrollBubblesTo(indexes.first().row());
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

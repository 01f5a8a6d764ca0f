// MainWindow: which sources hold their live messages in memory. A source's
// messages are read on a worker when it is chosen and not held; once the
// chosen one is shown, the sources used longest ago give theirs back until
// all hold at most m_keptLiveMessages (the rule is HeldMessages').
#include "mainwindow.h"

#include "errorreport.h"
#include "heldmessages.h"
#include "itemmodelmain.h"
#include "sourcenodes.h"

#include <QApplication>
#include <QTimer>

#include <memory>
#include <vector>

WorkerBox::Outcome MainWindow::loadSourceMessages(_AbsDBItemNode *source, const QList<qint64> &chatIds)
{
    source->lastUse = ++m_sourceUses;
    if (source->liveMessagesRead)
        return WorkerBox::Outcome::Done;
    // Said once, when the source was opened: its name tells it again.
    if (!source->nothingReadable.isEmpty())
        return WorkerBox::Outcome::Failed;
    return readSourceMessagesOnWorker(source, chatIds);
}

WorkerBox::Outcome MainWindow::readSourceMessagesOnWorker(_AbsDBItemNode *source, const QList<qint64> &chatIds)
{
    // A selection queued before a form opened may arrive while it shows:
    // one worker at a time writes a source's records.
    if (m_busySources.contains(source))
        return WorkerBox::Outcome::Failed;
    m_busySources.insert(source);
    SourceHold hold(this, source);
    // The worker's own references: the node may lose both meanwhile.
    const QSharedPointer<AbsIOSMessageDb> database = source->database;
    MsgDataPtr data = source->data;
    QString error;
    const WorkerBox::Outcome read = WorkerBox::run(
        this, tr("Reading messages..."), true,
        [this, &database, &data, &chatIds](const std::atomic<bool> &cancelled) {
            if (m_readHook)
                m_readHook();
            HeldMessages::readMessages(*database, data, chatIds, cancelled);
            return QString();
        },
        &error);
    m_busySources.remove(source);
    if (read == WorkerBox::Outcome::Failed) {
        qWarning("MainWindow::onMainTreeSelected, %s", qUtf8Printable(error));
        showErrorAndReport(error);
        return read;
    }
    if (hold.gone() || source->data != data || source->database != database)
        return WorkerBox::Outcome::Failed;
    // A cancelled read keeps the rows it read: they count towards the bound,
    // and the next read goes on from them.
    if (read == WorkerBox::Outcome::Done && chatIds.isEmpty())
        source->liveMessagesRead = true;
    return read;
}

void MainWindow::boundAfterShowing()
{
    if (m_boundQueued)
        return;
    m_boundQueued = true;
    // After the click's slot has returned, so that the list is drawn first.
    QTimer::singleShot(0, this, [this] {
        // Never a box over another road's box, nor over an open menu, which
        // the box would close: once it is closed.
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
            QTimer::singleShot(200, this, [this] {
                m_boundQueued = false;
                boundAfterShowing();
            });
            return;
        }
        m_boundQueued = false;
        boundLiveMessages(nullptr);
    });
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
    QList<_AbsDBItemNode *> sources;
    QVector<HeldMessages::Source> held;
    for (AbsTreeItemModel::_ItemNode *root :
         {static_cast<AbsTreeItemModel::_ItemNode *>(mainModel->deviceRoot()),
          static_cast<AbsTreeItemModel::_ItemNode *>(mainModel->backupRoot())}) {
        for (AbsTreeItemModel::_ItemNode *child : root->children) {
            auto *source = static_cast<_AbsDBItemNode *>(child);
            if (!source->database)
                continue;
            HeldMessages::Source entry;
            // Rows read for one conversation or by a cancelled read count too.
            entry.liveMessages = source->data->liveMessageCount();
            entry.lastUse = source->lastUse;
            entry.spared = source == used || source == current || source->data.data() == shownSource
                           || m_busySources.contains(source);
            sources.append(source);
            held.append(entry);
        }
    }
    QList<_AbsDBItemNode *> given;
    for (int i : HeldMessages::sourcesToGiveBack(held, m_keptLiveMessages))
        given.append(sources.at(i));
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
    // Destroying that many records takes seconds; they cannot be half given.
    WorkerBox::run(this, tr("Freeing memory held by sources not shown..."), false,
                   [&records](const std::atomic<bool> &) {
                       HeldMessages::giveBack(records);
                       return QString();
                   });
    for (_AbsDBItemNode *source : sources)
        m_busySources.remove(source);
}

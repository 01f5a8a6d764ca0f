#include "iosloaddeletedmessagesthread.h"

#include "freedmemory.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "progressform.h"

#include <exception>

bool readLiveMessages(AbsIOSMessageDb *db, MsgDataPtr &data)
{
    try {
        db->messages(data, 0);
        return true;
    } catch (const std::exception &e) {
        qWarning("readLiveMessages, %s", e.what());
        return false;
    }
}

IOSLoadDeletedMessagesThread::IOSLoadDeletedMessagesThread(AbsIOSMessageDb *db, MsgDataPtr &data,
                                                           ProgressForm *progress, QObject *parent,
                                                           bool scanDeletedRows)
    : QThread(parent), db(db), data(data), progress(progress), m_scanDeletedRows(scanDeletedRows)
{
}

// The part files that could not be written, for the box shown at the end:
// their pictures show as missing, and the user learns which and why.
QString IOSLoadDeletedMessagesThread::unwrittenPartsNote(const QStringList &unwritten)
{
    if (unwritten.isEmpty())
        return QString();
    QStringList lines;
    for (int i = 0; i < unwritten.size() && i < kMaxNamedParts; ++i)
        lines << unwritten.at(i).toHtmlEscaped();
    if (unwritten.size() > kMaxNamedParts)
        lines << tr("%1 more; the log names them.").arg(unwritten.size() - kMaxNamedParts);
    return tr("Pictures of MMS messages could not be saved, and show as missing until the source is loaded again "
              "with room:<br/>%1")
        .arg(lines.join(QStringLiteral("<br/>")));
}

void IOSLoadDeletedMessagesThread::run()
{
    progress->postUpdateProgress(tr("IDS_LOADING_IOS_DELETED_MESSAGES"), 0, QString());
    m_liveMessagesRead = false;
    QString tips;
    try {
        const int version = db->iosVersion();
        if (version == 6) {
            auto *ios6 = static_cast<IOS6MessageDb *>(db);
            // The messages' pass reads the chats too; only if it fails are
            // they read alone, as that reports why.
            m_liveMessagesRead = readLiveMessages(db, data);
            if (!m_liveMessagesRead)
                ios6->chats(data);
            if (m_scanDeletedRows) {
                progress->postUpdateProgress(tr("IDS_LOADING_IOS_DELETED_HANDLES"), -1, QString());
                ios6->loadDeletedHandles(progress);
                progress->postUpdateProgress(tr("IDS_LOADING_IOS_DELETED_MESSAGES"), -1, QString());
                ios6->loadDeletedMessages(data->chatList(), progress);
            }
            ios6->recycledMessages(data);
            // Met by the live read or by the recovery's look-ups.
            if (ios6->readStoppedAtDamage())
                tips = tr("Only part of the message database can be read: it is damaged. The messages read before "
                          "the damage are shown; the rest could not be read.");
        } else if (version == 5) {
            auto *ios5 = static_cast<IOS5MessageDb *>(db);
            ios5->chats(data);
            m_liveMessagesRead = readLiveMessages(db, data);
            if (m_scanDeletedRows)
                ios5->loadDeletedMessages(progress);
            ios5->recycledMessages(data);
            tips = unwrittenPartsNote(ios5->takeUnwrittenParts());
        }
        returnFreedMemory();
        progress->postSucceed(tips);
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
        // The error box shows rich text; a path or a schema name from the
        // file must not become markup there.
        progress->postError(QString::fromUtf8(e.what()).toHtmlEscaped());
    } catch (...) {
        // Nothing but std::exception is thrown below; never let anything leave run().
        qWarning("IOSLoadDeletedMessagesThread::run, unknown failure.");
        progress->postError(QStringLiteral("IOSLoadDeletedMessagesThread::run, unknown failure."));
    }
}

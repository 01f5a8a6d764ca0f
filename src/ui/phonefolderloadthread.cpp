#include "phonefolderloadthread.h"

#include "ios6messagedb.h"
#include "phonefoldercopy.h"
#include "progressform.h"

#include <QCoreApplication>

#include <exception>

PhoneFolderLoadThread::PhoneFolderLoadThread(const QDir &phoneFolder, const QDir &cacheFolder, IOS6MessageDb *db,
                                             MsgDataPtr &data, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_phoneFolder(phoneFolder)
    , m_cacheFolder(cacheFolder)
    , m_db(db)
    , m_data(data)
    , m_progress(progress)
{
}

void PhoneFolderLoadThread::load()
{
    // The recovery's texts, so that both roads read alike.
    const QString loading =
        QCoreApplication::translate("IOSLoadDeletedMessagesThread", "IDS_LOADING_IOS_DELETED_MESSAGES");
    m_progress->postUpdateProgress(loading, 0, QString());
    copyPhoneFolderDatabases(m_phoneFolder, m_cacheFolder);
    m_db->chats(m_data);
    m_progress->postUpdateProgress(loading, -1, QString());
    m_db->loadDeletedMessages(m_data->chatList(), m_progress);
    m_db->recycledMessages(m_data);
}

void PhoneFolderLoadThread::run()
{
    try {
        load();
        m_progress->postSucceed(QString());
    } catch (const std::exception &e) {
        qWarning("PhoneFolderLoadThread::run, %s", e.what());
        // The error box shows rich text: a path from the folder is not markup.
        m_progress->postError(QString::fromUtf8(e.what()).toHtmlEscaped());
    } catch (...) {
        qWarning("PhoneFolderLoadThread::run, unknown failure.");
        m_progress->postError(QStringLiteral("PhoneFolderLoadThread::run, unknown failure."));
    }
}

#include "phonefolderloadthread.h"

#include "attachmentpath.h"
#include "freedmemory.h"
#include "ios6messagedb.h"
#include "iosloaddeletedmessagesthread.h"
#include "messagerecycledb.h"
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

void PhoneFolderLoadThread::adoptHandlesCountry()
{
    if (!m_db->countryDb()->mcc().isEmpty())
        return;
    m_db->open();
    // Each country with the number of handles that name it.
    QList<QPair<QString, int>> countries;
    try {
        Sqlite3Cursor cursor = m_db->queryThrow(
            "select lower(country) as country, count(*) as handles from handle "
            "where country is not null and country <> '' group by lower(country)");
        while (cursor.moveNext())
            countries.append({cursor.getText("country"), cursor.getInt("handles")});
    } catch (const std::exception &e) {
        // A handle table without countries: the numbers stay as they are.
        qWarning("PhoneFolderLoadThread::adoptHandlesCountry, %s", e.what());
        return;
    }
    // The country most handles name; a tie names none. A handle of another
    // country still reads its own number with its own country.
    QString majority;
    int most = 0;
    bool tie = false;
    for (const auto &country : qAsConst(countries)) {
        if (country.second > most) {
            majority = country.first;
            most = country.second;
            tie = false;
        } else if (country.second == most) {
            tie = true;
        }
    }
    if (majority.isEmpty() || tie)
        return;
    CountryLibDb *table = m_db->countryDb();
    bool found = false;
    const Country country = table->countryBySn(majority, &found);
    if (!found)
        return;
    // A code may be shared by several countries (310 lists Guam too): the
    // one taken is a code whose own country is this one.
    for (const QString &listed : country.mmc.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString mcc = listed.trimmed();
        bool known = false;
        if (table->countryByMcc(mcc, &known).sn == country.sn && known) {
            table->setMcc(mcc);
            m_db->contactsDb()->setMcc(mcc);
            return;
        }
    }
}

QString PhoneFolderLoadThread::findUnreadable(const CopiedSmsDb &copied)
{
    if (!copied.isDatabase)
        return AbsIOSMessageDb::unreadableReason(AbsIOSMessageDb::SchemaRead::NotADatabase);
    if (copied.damaged)
        return AbsIOSMessageDb::unreadableReason(AbsIOSMessageDb::SchemaRead::Damaged);
    // Damage that the walk did not reach (a file cut short past the pages it
    // read, a header without a page) may still keep SQLite from reading the
    // schema: then no log could help.
    const AbsIOSMessageDb::SchemaRead read =
        AbsIOSMessageDb::readSchema(m_cacheFolder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb)));
    if (read != AbsIOSMessageDb::SchemaRead::Read && read != AbsIOSMessageDb::SchemaRead::NoMessageTables)
        return AbsIOSMessageDb::unreadableReason(read);
    // Every table lived in the log: SQLite would find none.
    if (copied.log == CopiedSmsDbLog::Lost && copied.tables.isEmpty())
        return lostTablesReason();
    m_db->open();
    const QHash<QString, QString> &tables = m_db->tableSql();
    // The tables the readers of later phones need; the iOS 5 layout keeps
    // its messages in "message" and its conversations in "msg_group".
    const QStringList needed = {QStringLiteral("chat"), QStringLiteral("handle"),
                                QStringLiteral("chat_handle_join"), QStringLiteral("message"),
                                QStringLiteral("chat_message_join")};
    for (const QString &table : needed) {
        if (tables.contains(table))
            continue;
        if (tables.contains(QStringLiteral("message")) && tables.contains(QStringLiteral("msg_group")))
            return tr("its message database has the iOS 5 layout, which is read from a backup, not from a phone "
                      "folder");
        return AbsIOSMessageDb::unreadableReason(AbsIOSMessageDb::SchemaRead::NoMessageTables);
    }
    return QString();
}

void PhoneFolderLoadThread::load()
{
    // The recovery's texts, so that both roads read alike.
    const QString loading =
        QCoreApplication::translate("IOSLoadDeletedMessagesThread", "IDS_LOADING_IOS_DELETED_MESSAGES");
    m_progress->postUpdateProgress(loading, 0, QString());
    // A folder, a pipe or a file this user may not read at the database's
    // name is named in words, as a copy that is no database is; nothing is
    // copied. A link is followed by the copy when it stays in the folder.
    const AbsIOSMessageDb::SchemaRead entry =
        AbsIOSMessageDb::readEntry(m_phoneFolder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb)));
    if (entry != AbsIOSMessageDb::SchemaRead::Link)
        m_unreadable = AbsIOSMessageDb::unreadableReason(entry);
    if (!m_unreadable.isEmpty()) {
        noteUnreadable();
        return;
    }
    // Without a copy nothing is read: not an earlier start's copy, and no
    // empty database made in its place. The error names why.
    m_unreadable = tr("its message database could not be copied into the cache folder");
    QStringList refused;
    try {
        refused = copyPhoneFolderDatabases(m_phoneFolder, m_cacheFolder);
    } catch (const PhoneFolderRefusal &refusal) {
        qWarning("PhoneFolderLoadThread::load, %s", refusal.what());
        m_unreadable = tr("its file %1 is refused: %2")
                           .arg(QDir::toNativeSeparators(refusal.path), refusal.why)
                           .toHtmlEscaped();
        noteUnreadable();
        return;
    }
    m_unreadable.clear();
    for (const QString &file : refused)
        m_notes << tr("A file of the phone folder was not read: %1").arg(file.toHtmlEscaped());
    // Read before SQLite opens the copy and makes an empty log of its own.
    const CopiedSmsDb copied = inspectCopiedSmsDb(m_cacheFolder);
    m_smsDbLog = copied.log;
    m_unreadable = findUnreadable(copied);
    if (!m_unreadable.isEmpty()) {
        noteUnreadable();
        // A log would help only a database without tables; the note names it.
        if (m_unreadable == lostTablesReason())
            m_notes.last() += QStringLiteral("<br/>%1").arg(lostLogPath());
        return;
    }
    if (m_smsDbLog == CopiedSmsDbLog::Lost)
        noteLostLog(copied.messageRows);
    adoptHandlesCountry();
    // The messages' pass reads the chats too; only if it fails are they read
    // alone, as that reports why.
    m_liveMessagesRead = readLiveMessages(m_db, m_data);
    if (!m_liveMessagesRead)
        m_db->chats(m_data);
    noteRefusedAttachments();
    m_progress->postUpdateProgress(loading, -1, QString());
    m_db->loadDeletedMessages(m_data->chatList(), m_progress);
    m_db->recycledMessages(m_data);
    // Damage that the outline's first path did not reach, met by the live
    // read or the recovery's look-ups: SQLite gave the rows before it.
    if (m_db->readStoppedAtDamage()) {
        m_notes << tr("Only part of the phone folder %1 can be read: its message database is damaged. The "
                      "messages read before the damage are shown; the rest could not be read.")
                       .arg(QDir::toNativeSeparators(m_phoneFolder.absolutePath()).toHtmlEscaped());
    }
}

QString PhoneFolderLoadThread::lostTablesReason()
{
    return tr("its message database holds no tables without its log file, which is missing");
}

void PhoneFolderLoadThread::noteUnreadable()
{
    m_notes << tr("Nothing of the phone folder %1 can be read: %2.")
                   .arg(QDir::toNativeSeparators(m_phoneFolder.absolutePath()).toHtmlEscaped(), m_unreadable);
}

QString PhoneFolderLoadThread::lostLogPath() const
{
    return QDir::toNativeSeparators(m_phoneFolder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb))
                                    + QStringLiteral("-wal"))
        .toHtmlEscaped();
}

void PhoneFolderLoadThread::noteLostLog(SqliteOutline::Rows messageRows)
{
    // A phone that never had a message looks the same as one whose messages
    // all lived in the log: the words hold for both.
    if (messageRows != SqliteOutline::Rows::Some) {
        m_notes << tr("The message database of the phone folder %1 holds no messages. If the phone had messages, "
                      "its log file, which keeps a phone's newest messages, is missing:<br/>%2")
                       .arg(QDir::toNativeSeparators(m_phoneFolder.absolutePath()).toHtmlEscaped(), lostLogPath());
        return;
    }
    m_notes << tr("The message database of this phone folder keeps its newest messages in a log file, which is "
                  "missing:<br/>%1<br/><br/>Without it, only what the database file itself holds can be read. "
                  "Copy the phone folder again together with that file.")
                   .arg(lostLogPath());
}

// Attachments are read from the phone folder itself when shown: each file
// that would be refused then is named now. The log names them all.
void PhoneFolderLoadThread::noteRefusedAttachments()
{
    const QStringList refused =
        refusedAttachmentFiles(*m_db, QDir(m_phoneFolder.absoluteFilePath(QStringLiteral("file-relay"))));
    for (int i = 0; i < refused.size(); ++i) {
        qWarning("PhoneFolderLoadThread, attachment not read: %s", qUtf8Printable(refused[i]));
        if (i < kMaxNamedAttachments)
            m_notes << tr("A file of the phone folder was not read: %1").arg(refused[i].toHtmlEscaped());
    }
    if (refused.size() > kMaxNamedAttachments) {
        m_notes << tr("%1 more attachment files of the phone folder were not read; the log names them.")
                       .arg(refused.size() - kMaxNamedAttachments);
    }
}

// The cache's recovery database could not be read and was put aside: what
// it held is not shown, so the user learns where it is.
void PhoneFolderLoadThread::noteDamagedRecoveryDatabase()
{
    const MessageRecycleDb *recycle = m_db->recycleDb();
    if (recycle->setAside().isEmpty())
        return;
    const QString note = tr("The recovery database of this phone could not be read (%1):<br/>%2<br/>It was kept as "
                            "%3, and a new one holds the deleted messages found now.")
                             .arg(recycle->setAsideReason().toHtmlEscaped(),
                                  QDir::toNativeSeparators(recycle->path()).toHtmlEscaped(),
                                  QDir::toNativeSeparators(recycle->setAside()).toHtmlEscaped());
    if (!m_notes.contains(note))
        m_notes << note;
}

void PhoneFolderLoadThread::run()
{
    m_notes.clear();
    m_smsDbLog = CopiedSmsDbLog::Present;
    m_liveMessagesRead = false;
    m_unreadable.clear();
    try {
        load();
        noteDamagedRecoveryDatabase();
        returnFreedMemory();
        m_progress->postSucceed(QString());
    } catch (const std::exception &e) {
        qWarning("PhoneFolderLoadThread::run, %s", e.what());
        noteDamagedRecoveryDatabase();
        // What was noted before often explains the failure (a database whose
        // tables live in the missing log), so it comes first. The error box
        // shows rich text: a path from the folder is not markup.
        m_progress->postError(QStringList(m_notes + QStringList{QString::fromUtf8(e.what()).toHtmlEscaped()})
                                  .join(QStringLiteral("<br/><br/>")));
    } catch (...) {
        qWarning("PhoneFolderLoadThread::run, unknown failure.");
        m_progress->postError(QStringLiteral("PhoneFolderLoadThread::run, unknown failure."));
    }
}

// What reading a phone's messages costs.
//
//   select_bench (--db SMS_DB | --messages N [--bodies] [--subjects CHARS]) [--rounds N] [--dump FILE]
//       copies SMS_DB, or a generated database of N messages in 50 one-to-one
//       conversations (with --bodies each text kept in an attributedBody too,
//       as recent phones write it; with --subjects each message given a subject
//       of its own, CHARS characters long), into a phone's cache folder and reads its chats, deleted
//       rows and stored messages, then times the phone's messages read into
//       its records (IOS6MessageDb::messages with all chats, which the loading
//       worker runs) and the list sorted by date (which the selection runs on
//       the GUI thread; select_window_bench times the whole selection).
//       Each round is a fresh load; the best round is printed. --dump writes
//       every message, chat and attachment as read, one line each, sorted, for
//       comparing two builds. "held" is the heap that giving the live messages
//       back frees, per message: what a held message costs. "resident" is the
//       process's resident memory (heap trimmed) before each round reads the
//       phone and after it gives the phone back.

#include "ios6messagedb.h"
#include "messagecolumns.h"
#include "msgdata.h"
#include "msgorder.h"
#include "processsignals.h"
#include "recoveryfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <malloc.h>
#include <sqlite3.h>

namespace {

// The calling thread's processor time: the figure that other work on the
// machine disturbs least.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Args
{
    QString db;
    QString dump;
    int rounds = 3;
    int messages = 0;
    int subjects = 0;
    bool bodies = false;
};

const char *const usage =
    "usage: select_bench (--db SMS_DB | --messages N [--bodies] [--subjects CHARS]) [--rounds N] [--dump FILE]\n";

// The process's resident memory in bytes, after the heap gave back what it can.
qint64 trimmedResident()
{
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Gives every message of the database at path a subject of its own, chars
// characters long.
void setSubjects(const QString &path, int chars)
{
    sqlite3 *db = nullptr;
    const QString sql = QStringLiteral("update message set subject = substr(rowid || ':' || hex(zeroblob(%1)), 1, %2)")
                            .arg(QString::number((chars + 1) / 2), QString::number(chars));
    const bool done = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!done)
        throw std::runtime_error("select_bench, cannot set the subjects.");
}

// Bytes of the heap in use, as the allocator counts its chunks.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

QString describe(const _MsgMessage *m)
{
    QStringList fields;
    fields << QString::number(m->key) << (m->chat ? QString::number(m->chat->rowid) : QStringLiteral("-"))
           << (m->handle ? m->handle->id : QStringLiteral("-"))
           << (m->otherHandle ? m->otherHandle->id : QStringLiteral("-"));
    for (const MessageColumn &column : MessageColumns::all()) {
        const QVariant value = column.get(*m);
        fields << (value.type() == QVariant::ByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                       : value.toString());
    }
    QStringList attachments;
    for (const _MsgAttachment *a : m->sortedAttachments())
        attachments << QStringLiteral("%1:%2:%3").arg(QString::number(a->rowid), a->guid, a->localPath);
    fields << attachments.join(',');
    return QStringLiteral("message ") + fields.join('|');
}

QString describe(const _MsgChat *c)
{
    QStringList handles;
    for (const _MsgHandle *h : c->sortedHandles())
        handles << QStringLiteral("%1:%2:%3").arg(QString::number(h->rowid), h->id, h->_ct_name);
    return QStringLiteral("chat %1|%2|%3|%4|%5|%6")
        .arg(QString::number(c->rowid), c->guid, c->chat_identifier, QString::number(c->_last),
             QString::number(c->messages.size()), handles.join(','));
}

void writeDump(const QString &path, const MsgData &data)
{
    QStringList lines;
    for (const _MsgMessage *m : data.messageList())
        lines << describe(m);
    for (const _MsgChat *c : data.chatList())
        lines << describe(c);
    std::sort(lines.begin(), lines.end());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(QString("select_bench, cannot write %1.").arg(path).toUtf8().constData());
    file.write(lines.join('\n').toUtf8());
    file.write("\n");
}

int run(const Args &args)
{
    qint64 bestRead = -1;
    qint64 bestSort = -1;
    qint64 bestReadCpu = -1;
    int count = 0;
    qint64 heldBytes = 0;
    int heldCount = 0;
    for (int round = 0; round < args.rounds; ++round) {
        const qint64 residentBefore = trimmedResident();
        {
            QTemporaryDir folder;
            const QString dbPath = QDir(folder.path()).absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
            QDir().mkpath(QFileInfo(dbPath).absolutePath());
            if (!QFile::copy(args.db, dbPath))
                throw std::runtime_error("select_bench, cannot copy the database.");
            IOS6MessageDb db(QDir(folder.path()), QString(), false);
            MsgDataPtr data;
            // As a phone folder is loaded, off the GUI thread.
            db.chats(data);
            db.loadDeletedMessages(data->chatList(), nullptr);
            db.recycledMessages(data);

            QElapsedTimer timer;
            timer.start();
            const qint64 cpuBefore = threadCpuNanoseconds();
            db.messages(data, 0);
            const qint64 read = timer.nsecsElapsed();
            const qint64 readCpu = threadCpuNanoseconds() - cpuBefore;
            timer.restart();
            MsgMessageList list = data->messageList();
            stableSort(list, messageLessThan);
            const qint64 sorted = timer.nsecsElapsed();
            count = list.size();
            if (bestRead < 0 || read < bestRead)
                bestRead = read;
            if (bestReadCpu < 0 || readCpu < bestReadCpu)
                bestReadCpu = readCpu;
            if (bestSort < 0 || sorted < bestSort)
                bestSort = sorted;
            if (round == 0 && !args.dump.isEmpty())
                writeDump(args.dump, *data);
            list.clear();
            const qint64 heldBefore = heapInUse();
            heldCount = data->releaseLiveMessages();
            heldBytes = heldBefore - heapInUse();
            db.close();
        }
        std::printf("resident  %.1f MB before reading, %.1f MB after giving the phone back (round %d)\n",
                    residentBefore / 1048576.0, trimmedResident() / 1048576.0, round + 1);
    }
    std::printf("messages  %d\nread      %.3f s (%.3f s of processor time)\nsort      %.3f s\ntotal     %.3f s\n",
                count, bestRead / 1e9, bestReadCpu / 1e9, bestSort / 1e9, (bestRead + bestSort) / 1e9);
    if (heldCount > 0)
        std::printf("held      %lld bytes per live message (%d given back)\n", heldBytes / heldCount, heldCount);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    Args args;
    const QStringList list = app.arguments();
    for (int i = 1; i < list.size(); ++i) {
        const QString name = list.at(i);
        const QString value = i + 1 < list.size() ? list.at(i + 1) : QString();
        if (name == "--db")
            args.db = value;
        else if (name == "--dump")
            args.dump = value;
        else if (name == "--rounds")
            args.rounds = qMax(1, value.toInt());
        else if (name == "--messages")
            args.messages = value.toInt();
        else if (name == "--subjects")
            args.subjects = value.toInt();
        else if (name == "--bodies") {
            args.bodies = true;
            continue;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
        ++i;
    }
    if (args.db.isEmpty() == (args.messages <= 0) || ((args.bodies || args.subjects > 0) && args.messages <= 0)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The contacts cache and the recovery database stay out of the user's folders.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    try {
        if (args.db.isEmpty()) {
            args.db = home.filePath(QStringLiteral("generated.db"));
            RecoveryFixture::Options options;
            options.messages = args.messages;
            options.chats = 50;
            options.attributedBodies = args.bodies;
            RecoveryFixture::generate(args.db, options);
            if (args.subjects > 0)
                setSubjects(args.db, args.subjects);
        }
        return run(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "select_bench: %s\n", e.what());
        return 1;
    }
}

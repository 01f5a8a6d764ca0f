// Benchmark of the exporters: on a generated conversation set of a given size,
// or on a phone's own message database, prints per format the time and
// messages per second of writing every message.

#include "exportformats.h"
#include "exportmessagesdb.h"
#include "exportmessagesthread.h"
#include "exportoutputs.h"
#include "ios6messagedb.h"
#include "messagebox.h"
#include "phonefoldercopy.h"
#include "msgdata.h"
#include "processsignals.h"
#include "progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Runs the exporters in one of two ways. In the first, generate builds a synthetic message set,
// and each chosen exporter writes it through runExporter. In the second, a real database is copied
// into a temporary phone-folder layout and read as the program reads it, and runWorker then drives
// the export worker once per format. Every timed run goes through measure, which stores the text
// time in textSeconds; text comes first in both paths, so each later line can print its ratio to
// it. The database exporter's step times go to printSteps afterwards, and main turns exceptions
// into exit code 1 and bad arguments into 2.
const char *const usage =
    "usage: export_bench [--messages N] [--twins G] [--format NAME]\n"
    "       export_bench --db SMS_DB --out FOLDER [--mcc CODE] [--format NAME]\n"
    "\n"
    "The first form generates N messages (default 2000) in ten chats, two of them\n"
    "groups, and writes them as text, CSV, HTML pages, PDF pages and a message\n"
    "database into a temporary folder. With --twins, the messages come in groups\n"
    "of G alike in chat, person, second, text and direction and without a guid\n"
    "(live twins, as iOS 5 rows are), and the text export and the database\n"
    "export are timed unless --format names another.\n"
    "The second reads SMS_DB as a phone folder is read (its live messages, then\n"
    "the deleted ones recovered from a copy of the file) and exports every\n"
    "message as the program does into FOLDER: messages.txt, messages.csv, html/,\n"
    "pdf/ and messages.db (the attachment copies stay in database/). SMS_DB is\n"
    "only read: it is copied with its journal and log as a phone folder is.\n"
    "Each prints one line per format: seconds, messages, messages per second and,\n"
    "once the text export ran, the ratio to its time; the database export's\n"
    "time follows, split by what it did: opening and reading the database, looking\n"
    "rows up, writing rows, copying attachment files, the commit, and the rest\n"
    "(the exporter's own work). The second form times the worker, without a split.\n"
    "NAME is one of text, csv, html, pdf, database.\n";

// runOnPhoneDatabase passes a name's index here as the worker's format number and picks the target
// at the same index, so this order and that of targets must match.
const QStringList formatNames{"text", "csv", "pdf", "html", "database"};

// With twins > 0, the messages come in groups of that many alike but for
// their row ids, without guids.
MsgMessageList generate(MsgData &data, int count, int twins = 0)
{
    // Twelve handles, ids +155501001 to +155501012; those with i divisible by 3 (3, 6, 9, 12) get
    // no contact name.
    QList<_MsgHandle *> handles;
    for (int i = 1; i <= 12; ++i) {
        auto *h = new _MsgHandle;
        h->rowid = i;
        h->id = QStringLiteral("+1555010%1").arg(i, 2, 10, QLatin1Char('0'));
        h->_ct_name = i % 3 ? QStringLiteral("Person %1").arg(i) : QString();
        data.putHandle(h);
        handles << h;
    }
    QList<_MsgChat *> chats;
    for (int i = 1; i <= 10; ++i) {
        auto *c = new _MsgChat;
        c->rowid = i;
        c->guid = QStringLiteral("SMS;-;chat%1").arg(i);
        // Chats 1 and 2 are groups with their own identifier and also hold handles[0] under the
        // key "x". Chat i otherwise uses handles[i], so handles[11] belongs to no chat.
        c->chat_identifier = i <= 2 ? QStringLiteral("chat%1").arg(i) : handles[i]->id;
        c->service_name = QStringLiteral("SMS");
        c->handles.insert(QString::number(i), handles[i]);
        if (i <= 2)
            c->handles.insert(QStringLiteral("x"), handles[0]);
        data.putChat(c);
        chats << c;
    }
    MsgMessageList list;
    for (int n = 1; n <= count; ++n) {
        // What the message is made of: its own number, or its group's.
        const int i = twins > 0 ? (n - 1) / twins + 1 : n;
        auto *m = new _MsgMessage;
        // The row id and key always stay unique per message, twins included.
        m->rowid = m->key = n;
        if (twins == 0)
            m->guid = QStringLiteral("bench-%1").arg(i);
        // i % 10 picks the chat: i = 1 lands in chats[1], and i = 10 in chats[0]. Odd i marks the
        // message as sent by the owner, with no handle.
        m->chat = chats[i % chats.size()];
        m->is_from_me = i % 2;
        m->handle = m->is_from_me ? nullptr : *m->chat->handles.begin();
        m->handle_id = m->handle ? m->handle->rowid : 0;
        // Dates step 45 seconds per i, so twins share one second.
        m->date = 400000000 + 45 * i;
        m->editTraits().service = QStringLiteral("SMS");
        // The quote, the ampersand and the non-ASCII character give each format something to
        // escape.
        m->text = QStringLiteral("Message %1: see you at the station at %2, bring the \"map\" & snacks ").arg(i).arg(i % 24)
            + QChar(0xE415);
        m->chat->messages.insert(m->rowid, m);
        // Keeps the chat's _last at the latest message date seen.
        m->chat->_last = qMax(m->chat->_last, m->date);
        data.putMessage(m);
        list << m;
    }
    return list;
}

// The text export's time, once measured: each later format gives its ratio to it.
double textSeconds = 0;

// A thrown exception skips the printing and goes on up to main. textSeconds is set before
// printing, so the text line itself shows 1.00x. Example: 2000 messages in 0.5 s print 4000 msg/s,
// and a later format taking 1.0 s prints 2.00x text. The 1e-9 floor keeps the rate finite when the
// time reads zero.
double measure(const QString &name, int count, const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (name == QLatin1String("text"))
        textSeconds = seconds;
    std::printf("%-8s  %.3f s  %d messages  %.0f msg/s", qPrintable(name), seconds, count, count / qMax(seconds, 1e-9));
    if (textSeconds > 0)
        std::printf("  %.2fx text", seconds / textSeconds);
    std::printf("\n");
    std::fflush(stdout);
    return seconds;
}

// Where the database export's time went.
void printSteps(const qint64 *nsecs, double seconds)
{
    // Untimed is not listed here. "The rest" is the total minus these five steps, which includes
    // everything the outer timer caught, such as the exporter's construction.
    const std::pair<const char *, ExportMessagesDb::Step> steps[] = {
        {"reads", ExportMessagesDb::Reads}, {"lookups", ExportMessagesDb::Lookups},
        {"inserts", ExportMessagesDb::Inserts}, {"attachments", ExportMessagesDb::Attachments},
        {"commit", ExportMessagesDb::Commit}};
    double timed = 0;
    for (const auto &step : steps) {
        const double stepSeconds = nsecs[step.second] / 1e9;
        timed += stepSeconds;
        std::printf("  %-12s %.3f s  %4.1f%%\n", step.first, stepSeconds, 100 * stepSeconds / qMax(seconds, 1e-9));
    }
    std::printf("  %-12s %.3f s  %4.1f%%\n", "the rest", seconds - timed, 100 * (seconds - timed) / qMax(seconds, 1e-9));
    std::fflush(stdout);
}

// Copies the database into a phone folder's layout as the program copies a
// phone folder's: with the same companions, rolled back to its last commit.
void copyIntoPhoneFolder(const QString &dbPath, const QDir &folder)
{
    const QString target = folder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb));
    // The parent folder of the target path is made first; copySqliteDatabase then writes into it.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw std::runtime_error(QStringLiteral("cannot create the folder of %1").arg(target).toStdString());
    copySqliteDatabase(dbPath, target);
}

// The messages of the phone database as the program shows a phone folder.
MsgMessageList readPhoneFolder(const QDir &folder, const QString &mcc, MsgDataPtr &data)
{
    // chats fills data first. messages runs both before and after the deleted rows are loaded and
    // merged, so the returned list reflects the merge.
    IOS6MessageDb db(folder, mcc, false);
    db.chats(data);
    db.messages(data, 0);
    db.loadDeletedMessages(data->chatList(), nullptr);
    db.recycledMessages(data);
    db.messages(data, 0);
    return data->messageList();
}

// One run of the export worker as the main window starts it; throws its error.
void runWorker(const MsgMessageList &list, const QString &target, unsigned format)
{
    // The run counts as failed when no box was shown or the first box carries the critical icon;
    // that box's text becomes the exception message.
    MessageBoxSink boxes;
    ProgressForm form{QString()};
    ExportMessagesThread thread(list, target, format, &form);
    form.watchWorker(&thread);
    thread.start();
    // The form runs until it ends, and the thread is then joined before its report is read.
    form.exec();
    thread.wait();
    if (boxes.boxes.isEmpty() || boxes.boxes.first().icon == int(QMessageBox::Critical))
        throw std::runtime_error(boxes.boxes.isEmpty() ? "the export ended without a report"
                                                       : boxes.boxes.first().text.toStdString());
}

int runOnPhoneDatabase(const QString &dbPath, const QString &outPath, const QString &mcc, const QStringList &formats)
{
    if (!QFileInfo(dbPath).isFile())
        throw std::runtime_error(QStringLiteral("no file %1").arg(dbPath).toStdString());
    // The database is exported from a temporary copy, so the file at dbPath is only read.
    QTemporaryDir copy;
    if (!copy.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    copyIntoPhoneFolder(dbPath, QDir(copy.path()));
    MsgDataPtr data;
    QElapsedTimer timer;
    timer.start();
    const MsgMessageList list = readPhoneFolder(QDir(copy.path()), mcc, data);
    // The read time is printed on its own line, apart from the export times.
    std::printf("read      %.3f s  %d messages\n", timer.nsecsElapsed() / 1e9, list.size());

    const QDir out(outPath);
    QDir().mkpath(out.absolutePath());
    const QStringList targets{"messages.txt", "messages.csv", "pdf", "html", "database"};
    for (const QString &name : formats) {
        // The name was already checked against formatNames in main, so the index is never -1.
        const unsigned format = unsigned(formatNames.indexOf(name));
        const QString target = out.absoluteFilePath(targets.at(int(format)));
        measure(name, list.size(), [&] { runWorker(list, target, format); });
        if (name == QLatin1String("database")) {
            const QString written = QDir(target).absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
            const QString moved = out.absoluteFilePath(QStringLiteral("messages.db"));
            // QFile::rename fails when the target exists, so an earlier messages.db is removed
            // first.
            QFile::remove(moved);
            if (!QFile::rename(written, moved))
                throw std::runtime_error("cannot move the exported database to messages.db");
        }
    }
    return 0;
}

void runExporter(AbsFormatExport<_MsgMessage> &exporter, const MsgMessageList &list)
{
    // Messages go to the exporter in list order, between begin and end; main sorts the list by
    // conversation beforehand.
    exporter.begin();
    for (const _MsgMessage *m : list)
        exporter.exportMessage(m);
    exporter.end();
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    // No display needed: offscreen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 2000;
    int twins = 0;
    QString dbPath, outPath, mcc;
    QStringList formats;
    const QStringList args = app.arguments().mid(1);
    // Arguments come in name and value pairs, hence the step of two. A missing or empty value
    // fails every option, and --messages or --twins must also parse to more than zero, so
    // "--messages abc" gives usage.
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = !value.isEmpty();
        if (args[i] == QLatin1String("--messages"))
            ok = ok && (count = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--twins"))
            ok = ok && (twins = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--db"))
            dbPath = value;
        else if (args[i] == QLatin1String("--out"))
            outPath = value;
        else if (args[i] == QLatin1String("--mcc"))
            mcc = value;
        else if (args[i] == QLatin1String("--format"))
            ok = ok && formatNames.contains(value) && !(formats = QStringList{value}).isEmpty();
        else
            ok = false;
        if (!ok) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // --db and --out must come together, and --twins applies only to the generated set.
    if (dbPath.isEmpty() != outPath.isEmpty() || (twins > 0 && !dbPath.isEmpty())) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (formats.isEmpty())
        formats = twins > 0 ? QStringList{"text", "database"} : formatNames;
    try {
        if (!dbPath.isEmpty())
            return runOnPhoneDatabase(dbPath, outPath, mcc, formats);
        QTemporaryDir dir;
        MsgData data;
        MsgMessageList list = generate(data, count, twins);
        // The sort happens before any timer starts, so no measurement includes it.
        sortByConversation(list);
        const auto wanted = [&formats](const char *name) { return formats.contains(QLatin1String(name)); };
        if (wanted("text"))
            measure("text", count, [&] {
                ExportMessagesTxt out(dir.filePath("out.txt"));
                runExporter(out, list);
            });
        if (wanted("csv"))
            measure("csv", count, [&] {
                ExportMessagesCsv out(dir.filePath("out.csv"));
                runExporter(out, list);
            });
        if (wanted("html"))
            measure("html", count, [&] {
                ExportMessagesHtml out(QDir(dir.path()), QStringLiteral("out.html"));
                runExporter(out, list);
            });
        if (wanted("pdf")) {
            measure("pdf", count, [&] {
                // In a worker thread, as the program paints it: its allocations
                // go to another heap than the main thread's.
                std::exception_ptr failure;
                // An exception inside the thread is kept and rethrown on the caller's side after
                // the join, so main still catches it.
                QThread *worker = QThread::create([&] {
                    try {
                        ExportMessagesPdf out(dir.filePath("out.pdf"));
                        runExporter(out, list);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
                worker->start();
                worker->wait();
                delete worker;
                if (failure)
                    std::rethrow_exception(failure);
            });
            // The file size is read after the timed run and stays out of the measured time.
            const qint64 bytes = QFileInfo(dir.filePath("out.pdf")).size();
            std::printf("pdf size  %lld bytes  %.0f bytes/message\n", static_cast<long long>(bytes),
                        double(bytes) / qMax(count, 1));
        }
        if (wanted("database")) {
            // Steps are numbered 0 to Untimed - 1. Their times are copied inside the lambda, while
            // the exporter still exists.
            qint64 nsecs[ExportMessagesDb::Untimed] = {};
            const double seconds = measure("database", count, [&] {
                ExportMessagesDb out(QDir(dir.filePath("db")), QString());
                out.setTimed(true);
                runExporter(out, list);
                for (int step = 0; step < ExportMessagesDb::Untimed; ++step)
                    nsecs[step] = out.nsecsIn(ExportMessagesDb::Step(step));
            });
            printSteps(nsecs, seconds);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

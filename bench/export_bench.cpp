// Benchmark of the exporters: generates a conversation set of a given size and
// prints, per format, the time and messages per second of writing it.

#include "exportformats.h"
#include "exportmessagesdb.h"
#include "exportmessagesthread.h"
#include "exportoutputs.h"
#include "msgdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace {

const char *const usage =
    "usage: export_bench [--messages N] [--only FORMAT]\n"
    "\n"
    "Generates N messages (default 2000) in ten chats, two of them groups, and\n"
    "writes them as text, CSV, HTML pages, PDF pages and a message database,\n"
    "printing the seconds and messages per second of each. --only writes one\n"
    "format (text, csv, html, pdf or database); the PDF line adds its size.\n";

MsgMessageList generate(MsgData &data, int count)
{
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
        c->chat_identifier = i <= 2 ? QStringLiteral("chat%1").arg(i) : handles[i]->id;
        c->service_name = QStringLiteral("SMS");
        c->handles.insert(QString::number(i), handles[i]);
        if (i <= 2)
            c->handles.insert(QStringLiteral("x"), handles[0]);
        data.putChat(c);
        chats << c;
    }
    MsgMessageList list;
    for (int i = 1; i <= count; ++i) {
        auto *m = new _MsgMessage;
        m->rowid = m->key = i;
        m->guid = QStringLiteral("bench-%1").arg(i);
        m->chat = chats[i % chats.size()];
        m->is_from_me = i % 2;
        m->handle = m->is_from_me ? nullptr : *m->chat->handles.begin();
        m->handle_id = m->handle ? m->handle->rowid : 0;
        m->date = 400000000 + 45 * i;
        m->service = QStringLiteral("SMS");
        m->text = QStringLiteral("Message %1: see you at the station at %2, bring the \"map\" & snacks ").arg(i).arg(i % 24)
            + QChar(0xE415);
        m->chat->messages.insert(QString::number(i), m);
        m->chat->_last = qMax(m->chat->_last, m->date);
        data.putMessage(m);
        list << m;
    }
    return list;
}

QString onlyFormat;

// output: a file whose size is printed after the time; empty for none.
void measure(const char *name, int count, const std::function<void()> &work, const QString &output = QString())
{
    if (!onlyFormat.isEmpty() && onlyFormat != QLatin1String(name))
        return;
    QElapsedTimer timer;
    timer.start();
    work();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%-8s %7d messages  %8.3f s  %10.0f messages/s", name, count, seconds, count / qMax(seconds, 1e-9));
    if (!output.isEmpty()) {
        const qint64 bytes = QFileInfo(output).size();
        std::printf("  %12lld bytes  %8.0f bytes/message", static_cast<long long>(bytes), double(bytes) / qMax(count, 1));
    }
    std::printf("\n");
}

void runExporter(AbsFormatExport<_MsgMessage> &exporter, const MsgMessageList &list)
{
    exporter.begin();
    for (const _MsgMessage *m : list)
        exporter.exportMessage(m);
    exporter.end();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int count = 2000;
    const QStringList args = app.arguments().mid(1);
    const QStringList formats = {"text", "csv", "html", "pdf", "database"};
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = args.value(i + 1);
        if (args[i] == QLatin1String("--messages") && value.toInt() > 0) {
            count = value.toInt();
        } else if (args[i] == QLatin1String("--only") && formats.contains(value)) {
            onlyFormat = value;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    QTemporaryDir dir;
    MsgData data;
    MsgMessageList list = generate(data, count);
    sortByConversation(list);
    try {
        measure("text", count, [&] {
            ExportMessagesTxt out(dir.filePath("out.txt"));
            runExporter(out, list);
        });
        measure("csv", count, [&] {
            ExportMessagesCsv out(dir.filePath("out.csv"));
            runExporter(out, list);
        });
        measure("html", count, [&] {
            ExportMessagesHtml out(QDir(dir.path()), QStringLiteral("out.html"));
            runExporter(out, list);
        });
        measure("pdf", count, [&] {
            // In a worker thread, as the program paints it: its allocations
            // go to another heap than the main thread's.
            std::exception_ptr failure;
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
        }, dir.filePath("out.pdf"));
        measure("database", count, [&] {
            ExportMessagesDb out(QDir(dir.filePath("db")), QString());
            runExporter(out, list);
        });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// What selecting a phone costs the main window, end to end.
//
//   select_window_bench (--db SMS_DB | --messages N) [--phones N] [--timeout SECONDS]
//
// Puts SMS_DB, or a generated database of N messages in 50 one-to-one
// conversations, into --phones phone folders (default 1) of a fresh data folder
// (under a temporary HOME), opens the main window, waits until every phone is
// listed and loaded, then selects the first as a click does. Prints how long the GUI
// thread was blocked (the longest gap between ticks of a 10 ms heartbeat)
// while the phone loaded, and from the selection until the message list was
// filled and the bubble page had loaded and was painted, and the time until
// then. Prints the program's resident memory (VmRSS, and its peak VmHWM) once
// the phones are loaded and again once the chosen one is painted. Run it under Xvfb or
// with QT_QPA_PLATFORM=offscreen.

#include "datafolder.h"
#include "guiheartbeat.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "phonefoldercopy.h"
#include "processsignals.h"
#include "recoveryfixture.h"
#include "sourcenodes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWebView>

#include <cstdio>
#include <exception>

namespace {

const char *const usage =
    "usage: select_window_bench (--db SMS_DB | --messages N) [--phones N] [--timeout SECONDS]\n";

// The first phone, once all `count` phones are listed and loaded.
_AbsDBItemNode *loadedPhones(ItemModelMain *model, int count)
{
    const QList<AbsTreeItemModel::_ItemNode *> &phones = model->deviceRoot()->children;
    if (phones.size() < count)
        return nullptr;
    for (AbsTreeItemModel::_ItemNode *child : phones) {
        auto *phone = static_cast<_AbsDBItemNode *>(child);
        if (!phone->database || phone->children.isEmpty())
            return nullptr;
    }
    return static_cast<_AbsDBItemNode *>(phones.first());
}

// Resident memory as the kernel counts it: "VmRSS" now, "VmHWM" at its peak.
void printMemory(const char *when)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    QByteArray rss = "?", peak = "?";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).simplified();
        else if (line.startsWith("VmHWM:"))
            peak = line.mid(6).simplified();
    }
    std::printf("memory    %s resident, %s peak, %s\n", rss.constData(), peak.constData(), when);
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    // A data folder of its own, before anything asks where it is.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fputs("select_window_bench, no temporary folder.\n", stderr);
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");
    qunsetenv("CHATRESCUE_SIMULATED_PHONES");

    QApplication app(argc, argv);
    QString db;
    int messages = 0;
    int phones = 1;
    int timeoutSeconds = 600;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = !value.isEmpty();
        if (args[i] == QLatin1String("--db"))
            db = value;
        else if (args[i] == QLatin1String("--messages"))
            ok = ok && (messages = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--phones"))
            ok = ok && (phones = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--timeout"))
            ok = ok && (timeoutSeconds = value.toInt()) > 0;
        else
            ok = false;
        if (!ok) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (db.isEmpty() == (messages == 0)) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (db.isEmpty()) {
        db = home.filePath(QStringLiteral("generated.db"));
        RecoveryFixture::Options options;
        options.messages = messages;
        options.chats = 50;
        try {
            RecoveryFixture::generate(db, options);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "select_window_bench, %s\n", e.what());
            return 1;
        }
    }
    for (int i = 1; i <= phones; ++i) {
        const QString phoneDb = appDataDir().absoluteFilePath(
            QStringLiteral("virtual_ios/bench%1/").arg(i, 2, 10, QLatin1Char('0')) + kPhoneFolderSmsDb);
        QDir().mkpath(QFileInfo(phoneDb).absolutePath());
        if (!QFile::copy(db, phoneDb)) {
            std::fprintf(stderr, "select_window_bench, cannot copy %s.\n", qPrintable(db));
            return 1;
        }
    }

    MainWindow window;
    window.resize(1280, 800);
    window.show();
    auto *sources = window.findChild<QTreeView *>(QStringLiteral("treeViewDS"));
    auto *list = window.findChild<QTreeView *>(QStringLiteral("treeViewSMS"));
    auto *web = window.findChild<QWebView *>(QStringLiteral("webViewSMS"));
    auto *model = sources ? qobject_cast<ItemModelMain *>(sources->model()) : nullptr;
    if (!model || !list || !web) {
        std::fputs("select_window_bench, the window's views were not found.\n", stderr);
        return 1;
    }

    GuiHeartbeat heartbeat([&app] { app.quit(); });
    qint64 longestLoading = 0;
    qint64 selectedAt = -1;
    qint64 listedAt = -1;
    bool failed = false;
    QObject::connect(web, &QWebView::loadFinished, [&] {
        if (selectedAt < 0 || heartbeat.doneAt() >= 0)
            return;
        QTimer::singleShot(0, [&] {
            window.grab();
            heartbeat.done();
            printMemory("one chosen");
        });
    });

    QTimer waitForPhone;
    waitForPhone.setInterval(50);
    QObject::connect(&waitForPhone, &QTimer::timeout, [&] {
        _AbsDBItemNode *phone = loadedPhones(model, phones);
        // A progress form still up: the start-up is not over.
        if (!phone || QApplication::activeModalWidget())
            return;
        waitForPhone.stop();
        std::printf("loaded    %.3f s after the window showed, %d phones\n", heartbeat.elapsed() / 1e3, phones);
        // Let the start-up settle before the click.
        QTimer::singleShot(500, [&, phone] {
            printMemory("loaded, none chosen");
            longestLoading = heartbeat.restart();
            selectedAt = heartbeat.elapsed();
            sources->setCurrentIndex(model->indexOf(phone));
            listedAt = heartbeat.elapsed();
        });
    });
    waitForPhone.start();
    heartbeat.start();
    QTimer::singleShot(timeoutSeconds * 1000, [&] {
        failed = true;
        app.quit();
    });
    app.exec();

    if (failed || selectedAt < 0 || heartbeat.doneAt() < 0) {
        std::fputs("select_window_bench, the phone was not shown in time.\n", stderr);
        return 1;
    }
    std::printf("loading   %.3f s longest block\n", longestLoading / 1e3);
    std::printf("messages  %d listed\n", list->model()->rowCount());
    std::printf("listed    %.3f s after the selection\n", (listedAt - selectedAt) / 1e3);
    std::printf("painted   %.3f s after the selection\n", (heartbeat.doneAt() - selectedAt) / 1e3);
    std::printf("blocked   %.3f s longest\n", heartbeat.longest() / 1e3);
    return 0;
}

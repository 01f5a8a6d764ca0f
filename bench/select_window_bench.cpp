// What selecting a phone costs the main window, end to end.
//
//   select_window_bench --db SMS_DB [--timeout SECONDS]
//
// Puts SMS_DB into a phone folder of a fresh data folder (under a temporary
// HOME), opens the main window, waits until the phone is listed and loaded,
// then selects it in the source tree as a click does. Prints how long the GUI
// thread was blocked (the longest gap between ticks of a 10 ms heartbeat)
// while the phone loaded, and from the selection until the message list was
// filled and the bubble page had loaded and was painted, and the time until
// then. Run it under Xvfb or
// with QT_QPA_PLATFORM=offscreen.

#include "datafolder.h"
#include "guiheartbeat.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "phonefoldercopy.h"
#include "processsignals.h"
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

namespace {

const char *const usage = "usage: select_window_bench --db SMS_DB [--timeout SECONDS]\n";

_AbsDBItemNode *loadedPhone(ItemModelMain *model)
{
    for (AbsTreeItemModel::_ItemNode *child : model->deviceRoot()->children) {
        auto *phone = static_cast<_AbsDBItemNode *>(child);
        if (phone->database && !phone->children.isEmpty())
            return phone;
    }
    return nullptr;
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
    int timeoutSeconds = 600;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = !value.isEmpty();
        if (args[i] == QLatin1String("--db"))
            db = value;
        else if (args[i] == QLatin1String("--timeout"))
            ok = ok && (timeoutSeconds = value.toInt()) > 0;
        else
            ok = false;
        if (!ok) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (db.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString phoneDb = appDataDir().absoluteFilePath(QStringLiteral("virtual_ios/bench/") + kPhoneFolderSmsDb);
    QDir().mkpath(QFileInfo(phoneDb).absolutePath());
    if (!QFile::copy(db, phoneDb)) {
        std::fprintf(stderr, "select_window_bench, cannot copy %s.\n", qPrintable(db));
        return 1;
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
        });
    });

    QTimer waitForPhone;
    waitForPhone.setInterval(50);
    QObject::connect(&waitForPhone, &QTimer::timeout, [&] {
        _AbsDBItemNode *phone = loadedPhone(model);
        if (!phone)
            return;
        waitForPhone.stop();
        std::printf("loaded    %.3f s after the window showed\n", heartbeat.elapsed() / 1e3);
        // Let the start-up settle before the click.
        QTimer::singleShot(500, [&, phone] {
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

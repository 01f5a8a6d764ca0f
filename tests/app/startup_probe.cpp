// startup_probe <wrapper version> <sink|real> <output folder>
//
// Runs the program's start-up with the given wrapper version and reports what
// a person would have seen in <output folder>/startup.json. "sink" records the
// message boxes instead of showing them; "real" shows them, saves PNG pictures
// of the warning box and of the main window, and presses Ok. Either way the
// main window is closed once the event loop runs, which ends the program.
#include "mainwindow.h"
#include "messagebox.h"
#include "startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <csignal>

namespace {

QString g_mode;
QString g_outDir;
MessageBoxSink *g_sink = nullptr;
QJsonObject g_report;
QJsonArray g_boxes;

MainWindow *visibleMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window->isVisible() ? window : nullptr;
    }
    return nullptr;
}

bool translatorInstalled()
{
    return QCoreApplication::translate("QObject", "IDS_NONE_INSTALL_ITUNES") != "IDS_NONE_INSTALL_ITUNES";
}

void recordBox(int icon, const QString &text)
{
    QJsonObject box;
    box["icon"] = icon;
    box["text"] = text;
    box["overMainWindow"] = visibleMainWindow() != nullptr;
    g_boxes.append(box);
}

void watchMainWindow(MainWindow *window)
{
    g_report["mainWindowTitle"] = window->windowTitle();
    g_report["mainWindowSize"] = QJsonArray{window->width(), window->height()};
    QObject::connect(window, &QObject::destroyed, [] {
        g_report["translatorAliveAtWindowEnd"] = translatorInstalled();
    });
}

void closeMainWindowSoon()
{
    QTimer::singleShot(0, [] {
        if (MainWindow *window = visibleMainWindow()) {
            watchMainWindow(window);
            window->grab().save(QDir(g_outDir).filePath("mainwindow.png"));
            window->close();
        }
    });
}

// Presses Ok on the warning box after saving pictures, in the box's own loop.
void answerRealBox()
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        recordBox(box->icon(), box->text());
        box->grab().save(QDir(g_outDir).filePath("warning.png"));
        box->button(QMessageBox::Ok)->click();
        closeMainWindowSoon();
    });
    timer->start(5);
}

// Runs inside the application object's constructor, before the start-up goes on.
void beforeStartUp()
{
    if (g_mode == "sink") {
        g_sink = new MessageBoxSink;
        g_sink->answer = [](const MessageBoxSink::Box &box) {
            recordBox(box.icon, box.text);
            return int(QMessageBox::Ok);
        };
        // Runs in the first event loop: the main one, or the wait for the
        // error report on the wrong-version road.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { closeMainWindowSoon(); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { answerRealBox(); }, Qt::QueuedConnection);
    }
}

void writeReport(int exitCode)
{
    g_report["exitCode"] = exitCode;
    struct sigaction fileSizeAction;
    g_report["fileSizeSignalIgnored"] =
        sigaction(SIGXFSZ, nullptr, &fileSizeAction) == 0 && fileSizeAction.sa_handler == SIG_IGN;
    g_report["boxes"] = g_boxes;
    QFile file(QDir(g_outDir).filePath("startup.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(g_report).toJson());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 100;
    const int version = QByteArray(argv[1]).toInt();
    g_mode = QString::fromLocal8Bit(argv[2]);
    g_outDir = QString::fromLocal8Bit(argv[3]);
    qAddPreRoutine(beforeStartUp);
    int probeArgc = 1;
    const int exitCode = runApplication(probeArgc, argv, version);
    delete g_sink;
    writeReport(exitCode);
    return exitCode;
}

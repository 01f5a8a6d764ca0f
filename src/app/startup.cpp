/*
 * Sets up translations and the application object, then checks the database wrapper's version
 * before anything else runs. A mismatch reports the error and leaves with 1 before the log handler
 * or the data folder is touched. Otherwise the log is set up, the device frameworks are loaded,
 * the main window is shown with a warning if they failed, and the event loop runs.
 */
#include "startup.h"

#include "appsettings.h"
#include "datafolder.h"
#include "errorreport.h"
#include "frameworkloader.h"
#include "logwriter.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "processsignals.h"

#include <QApplication>
#include <QObject>
#include <QTranslator>

static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

namespace {

// How long the wrong-version road waits for its error report before leaving.
const int kReportWaitMsec = 5000;

} // namespace

int runApplication(int &argc, char **argv, int wrapperVersion)
{
    ignoreFileSizeSignal();
    initTranslations();
    QApplication app(argc, argv);
    // The translator lives on the stack until the return, so it stays installed for the whole
    // event loop.
    QTranslator translator;
    translator.load(QStringLiteral(":/en.qm"));
    app.installTranslator(&translator);

    if (wrapperVersion != 6) {
        showErrorAndReport(QStringLiteral("invalid libsqlite_qt."));
        // The report needs the event loop, which this road never runs.
        waitForErrorReports(kReportWaitMsec);
        return 1;
    }

    installLogHandler(appDataDir().absoluteFilePath(QStringLiteral("qlogs")), 10);

    QString error;
    // If loading fails, the window still opens. The warning below is shown over it.
    mobiledevice_load_frameworks(error);

    MainWindow window;
    window.setVisible(true);
    if (!mobiledevice_frameworks_loaded())
        showWarningMsg(QObject::tr("IDS_NONE_INSTALL_ITUNES").arg(helpPageAddress().toHtmlEscaped()));

    return app.exec();
}

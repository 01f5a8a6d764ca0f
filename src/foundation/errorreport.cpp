/*
 * Shows an error in a critical box and posts the same text as a form to the web service's
 * err_report.php, counting reports still in flight so that a caller can wait for them before
 * quitting. Each report gets its own network client parented to the application; the reply's
 * finished signal deletes reply and client and lowers the count. When the count reaches zero while
 * waitForErrorReports runs, its loop is quit early. The counter and the loop pointer are plain
 * globals shared by these functions, touched from the GUI thread only.
 */
#include "errorreport.h"

#include "appsettings.h"
#include "messagebox.h"
#include "productinfo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace {

// GUI thread only, like every report.
int g_pendingReports = 0;
// Set only while waitForErrorReports runs its loop, so that the last report to finish can end the
// wait early.
QEventLoop *g_waitLoop = nullptr;

// A form field: "+" is sent as "%2B", since a form decoder reads "+" as a blank.
QByteArray formValue(const QString &text)
{
    // Of Base64's characters only "+" still needs escaping here: urlSafeBase64 has already turned
    // "/" and "=" into "!" and "-".
    return urlSafeBase64(text).toLatin1().replace("+", "%2B");
}

// Line breaks are turned into CRLF before the angle brackets are escaped, else "<br/>" would
// become "&lt;br/&gt;"; for example "a<BR />b<i>" becomes "a", CRLF, "b&lt;i&gt;".
QString reportedText(const QString &err)
{
    static const QRegularExpression lineBreak(QStringLiteral("< *br */?>"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString text = err;
    text.replace(lineBreak, QStringLiteral("\r\n"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

void reportFinished()
{
    // A report that finishes while nobody waits only lowers the count; the loop is quit only once
    // none is left.
    --g_pendingReports;
    if (g_pendingReports == 0 && g_waitLoop)
        g_waitLoop->quit();
}

} // namespace

QString urlSafeBase64(const QString &text)
{
    QString coded = QString::fromLatin1(text.toUtf8().toBase64());
    coded.replace(QLatin1Char('/'), QLatin1Char('!'));
    coded.replace(QLatin1Char('='), QLatin1Char('-'));
    return coded;
}

void showErrorAndReport(const QString &err)
{
    const QString text = QStringLiteral("An Error Occurred. <br/><br/>%1<br/><br/> Or you can contact %2 for help.")
                             .arg(err, supportContact().toHtmlEscaped());
    showMessageBox(QMessageBox::Critical, text, QMessageBox::Ok);
    sendErrorReport(err);
}

void showErrorPlainAndReport(const QString &err)
{
    showMessageBox(QMessageBox::Critical, err, QMessageBox::Ok);
    sendErrorReport(err);
}

void sendErrorReport(const QString &err)
{
    const QUrl url = webServiceUrl(QStringLiteral("/err_report.php"));
    QCoreApplication *app = QCoreApplication::instance();
    // No URL or no application object: nothing is posted and the count is left unchanged.
    if (!url.isValid() || !app)
        return;

    const QString version = QStringLiteral("%1(%2)").arg(QString::fromLatin1(kProgramVersion),
                                                         QString::number(kBuildNumber));
    QByteArray body = "prod=" + formValue(productTitle());
    body += "&ver=" + formValue(version);
    body += "&err=" + formValue(reportedText(err));

    // One client per report, so that reports never wait for each other; the
    // application owns it until the request has finished.
    auto *client = new QNetworkAccessManager(app);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = client->post(request, body);
    // Counted only once a reply exists, so each counted report is lowered again by its finished
    // signal.
    ++g_pendingReports;
    // The client is the connection's context, and both objects go by deleteLater because they are
    // still in use while their own signal is delivered.
    QObject::connect(reply, &QNetworkReply::finished, client, [client, reply] {
        reply->deleteLater();
        client->deleteLater();
        reportFinished();
    });
}

int pendingErrorReports()
{
    return g_pendingReports;
}

bool waitForErrorReports(int maxMsec)
{
    if (g_pendingReports == 0)
        return true;
    QEventLoop loop;
    // The timer belongs to the loop, so it is dropped with it; when it fires first, the wait ends
    // with reports still in flight and false is returned.
    QTimer::singleShot(maxMsec, &loop, &QEventLoop::quit);
    g_waitLoop = &loop;
    loop.exec();
    g_waitLoop = nullptr;
    return g_pendingReports == 0;
}

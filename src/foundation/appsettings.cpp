/*
 * Reads each setting from its own environment variable and falls back to a compiled-in default. It
 * also turns the web-service host into an http URL. Web page settings are used only when they are
 * http or https addresses.
 */
#include "appsettings.h"

#include <QRegularExpression>

namespace {

const char kWebHostVariable[] = "CHATRESCUE_WEB_HOST";
const char kSupportContactVariable[] = "CHATRESCUE_SUPPORT_CONTACT";
const char kHelpPageVariable[] = "CHATRESCUE_HELP_URL";
const char kSupportPageVariable[] = "CHATRESCUE_SUPPORT_URL";
const char kHomePageVariable[] = "CHATRESCUE_HOME_URL";
const char kGuidePageVariable[] = "CHATRESCUE_GUIDE_URL";

// Addresses under the reserved .example domain: nothing answers them.
const char kDefaultSupportContact[] = "support@corvelstane.example";
const char kDefaultHelpPage[] = "https://www.corvelstane.example/help/mobile-device-support.html";
const char kDefaultSupportPage[] = "https://www.corvelstane.example/support.html";
const char kDefaultHomePage[] = "https://www.corvelstane.example/";
const char kDefaultGuidePage[] = "https://www.corvelstane.example/guide/turn-off-find-my-iphone.html";

QString setting(const char *variable, const char *defaultValue)
{
    // A variable that is set but empty still wins over the default and gives an empty text.
    if (qEnvironmentVariableIsSet(variable))
        return qEnvironmentVariable(variable);
    return QString::fromUtf8(defaultValue);
}

bool isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // StrictMode rejects malformed addresses, and a host is required, so an address with only a
    // scheme and a path fails.
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

} // namespace

QString webServiceHost()
{
    return setting(kWebHostVariable, "").trimmed();
}

QUrl webServiceUrl(const QString &path)
{
    // A host name or IPv4 address, then an optional decimal port.
    static const QRegularExpression hostPort(QStringLiteral("^([A-Za-z0-9.-]+)(?::([0-9]{1,5}))?$"));
    // An empty host never matches, since the name part needs at least one character; a scheme, a
    // path or a space makes the match fail too.
    const QRegularExpressionMatch match = hostPort.match(webServiceHost());
    if (!match.hasMatch())
        return QUrl();
    int port = 80;
    if (!match.captured(2).isEmpty()) {
        port = match.captured(2).toInt();
        // Five digits can still fall outside the port range: "host:99999" and "host:0" both give
        // an invalid URL.
        if (port < 1 || port > 65535)
            return QUrl();
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(match.captured(1));
    // Port 80 is the http default, so "host:80" and "host" give the same URL, while "host:8080"
    // keeps its port.
    if (port != 80)
        url.setPort(port);
    url.setPath(path);
    return url.isValid() ? url : QUrl();
}

QString supportContact()
{
    return setting(kSupportContactVariable, kDefaultSupportContact);
}

// Only an http or https address is taken from the environment.
static QString webPageSetting(const char *variable, const char *defaultValue)
{
    const QString address = setting(variable, defaultValue);
    if (isWebAddress(address))
        return address;
    // The default is returned without being checked.
    return QString::fromUtf8(defaultValue);
}

QString helpPageAddress()
{
    return webPageSetting(kHelpPageVariable, kDefaultHelpPage);
}

QString supportPageAddress()
{
    return webPageSetting(kSupportPageVariable, kDefaultSupportPage);
}

QString homePageAddress()
{
    return webPageSetting(kHomePageVariable, kDefaultHomePage);
}

QString guidePageAddress()
{
    return webPageSetting(kGuidePageVariable, kDefaultGuidePage);
}

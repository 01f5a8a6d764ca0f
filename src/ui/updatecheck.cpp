/*
 * Decides when an update check is due, builds the web service's request addresses, and reads its
 * replies. The check stamp is a count of seconds stored as decimal text. An offer address is
 * accepted only as an http web address with a host, and an advert link only when it starts with an
 * anchor, which is then restyled.
 */
#include "updatecheck.h"

#include "appsettings.h"
#include "datafolder.h"
#include "productinfo.h"
#include "volumeserial.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

const quint32 kCheckIntervalSeconds = 86400;
const char kLinkColour[] = "#37789E";
// The number the update page gets when the volume has no serial number.
const quint32 kUnknownVolumeSerial = 123456;

// A reply may be NUL-terminated; the text ends at the first NUL, or takes the whole array when
// there is none.
QByteArray upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

} // namespace

bool updateCheckDue(const QByteArray &stampBytes, bool stampReadable, quint32 now)
{
    if (!stampReadable)
        return true;
    bool ok = false;
    // An unreadable, unparseable or zero stamp makes the check due.
    const int stamp = QString::fromLatin1(upToNul(stampBytes)).toInt(&ok, 10);
    if (!ok || stamp == 0)
        return true;
    // A stamp later than now wraps to a large difference: the clock went back.
    return quint32(now - quint32(stamp)) > kCheckIntervalSeconds;
}

QByteArray updateCheckStamp(quint32 now)
{
    return QByteArray::number(now);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

QUrl updateOfferAddress(const QByteArray &body)
{
    const QString text = QString::fromLatin1(upToNul(body));
    if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return QUrl();
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isWebAddress(url) ? url : QUrl();
}

QString restyledAdvLink(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    static const QRegularExpression anchor(QStringLiteral("^<a"), QRegularExpression::CaseInsensitiveOption);
    // Only a body that starts with "<a" is taken. The replace changes just that opening, adding
    // the link colour and removing the underline.
    if (!anchor.match(text).hasMatch())
        return QString();
    text.replace(anchor, QStringLiteral("<a style=\"color:%1;text-decoration:none;\"").arg(QLatin1String(kLinkColour)));
    return text;
}

QUrl updateCheckRequestUrl()
{
    QUrl url = webServiceUrl(QStringLiteral("/sms_check_update.php"));
    // An invalid base address is returned as it is, so callers can test isValid() on the result.
    if (!url.isValid())
        return url;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pid"), QString::fromLatin1(kProductId));
    query.addQueryItem(QStringLiteral("ver"), QString::number(kBuildNumber));
    query.addQueryItem(QStringLiteral("q"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

QUrl advLinkRequestUrl()
{
    QUrl url = webServiceUrl(QStringLiteral("/adv.php"));
    if (!url.isValid())
        return url;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pid"), QString::fromLatin1(kProductId));
    url.setQuery(query);
    return url;
}

QUrl updatePageUrl()
{
    QUrl url = webServiceUrl(QStringLiteral("/sms_check_update.php"));
    if (!url.isValid())
        return url;
    quint32 serial = 0;
    // The serial belongs to the volume of the current directory; kUnknownVolumeSerial stands in
    // when it cannot be read.
    if (!os::volumeSerialNumber(QDir::currentPath(), serial))
        serial = kUnknownVolumeSerial;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pid"), QString::fromLatin1(kProductId));
    query.addQueryItem(QStringLiteral("ver"), QString::number(kBuildNumber));
    query.addQueryItem(QStringLiteral("vs"), QString::number(serial));
    url.setQuery(query);
    return url;
}

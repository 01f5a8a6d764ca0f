#include "msgidentifiers.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QUuid>
#include <QtEndian>

#include <ctime>
#include <limits>
#include <stdexcept>

namespace {

constexpr int groupIdentifierDigits = 18;

// The attributed body of one attachment, as a typedstream ("streamtyped",
// version 4, system 1000): an NSMutableAttributedString whose string is U+FFFC
// (EF BF BC) with one attribute run over it; the run's NSDictionary maps
// __kIMFileTransferGUIDAttributeName to an NSString of the GUID and
// __kIMMessagePartAttributeName to the NSNumber 0. The head ends just before the
// GUID's bytes with the GUID's length, 36 (0x24), as its last byte; the tail
// follows the GUID's bytes.
const char attributedBodyHead[] =
    "040B73747265616D747970656481E803840140848484194E534D757461626C6541747472696275746564537472696E67"
    "008484124E5341747472696275746564537472696E67008484084E534F626A6563740085928484840F4E534D75746162"
    "6C65537472696E67018484084E53537472696E67019584012B03EFBFBC86840269490101928484840C4E534469637469"
    "6F6E61727900958401690292849898225F5F6B494D46696C655472616E73666572475549444174747269627574654E61"
    "6D658692849898" "24";
const char attributedBodyTail[] =
    "86928498981D5F5F6B494D4D657373616765506172744174747269627574654E616D658692848484084E534E756D6265"
    "72008484074E5356616C7565009584012A849B9B00868686";

// A typedstream writes a length below 128 as one byte; longer ones take a
// different form that this fixed template does not have.
constexpr int maxGuidBytes = 127;

} // namespace

QString makeGroupChatIdentifier(const QString &seed)
{
    const QByteArray seedBytes = seed.toUtf8();
    QString digits;
    qint32 counter = 0;
    while (digits.size() < groupIdentifierDigits) {
        QByteArray input(4, '\0');
        qToLittleEndian<qint32>(counter, input.data());
        input += seedBytes;
        ++counter;
        const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Md5);
        quint32 folded = 0;
        for (int i = 0; i < 16; i += 4)
            folded ^= qFromLittleEndian<quint32>(digest.constData() + i);
        const qint32 value = qint32(folded);
        // The absolute value of the smallest int is itself, so it keeps its sign.
        if (value == std::numeric_limits<qint32>::min())
            digits += QString::number(value);
        else
            digits += QString::number(qAbs(value));
    }
    return QStringLiteral("chat") + digits.left(groupIdentifierDigits);
}

QString makeGuid()
{
    // Without braces the textual form holds only hexadecimal digits and '-'.
    return QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper());
}

QString guidFromHash(const QByteArray &bytes)
{
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12));
}

QDateTime appleTimeToDateTime(int seconds)
{
    // In 64 bits, so dates before 1970 or after 2106 do not wrap around.
    return QDateTime::fromSecsSinceEpoch(qint64(seconds) + kAppleEpochOffset, Qt::LocalTime);
}

QDateTime appleTimeAtLocalOffset(int seconds)
{
#ifdef Q_OS_LINUX
    // Qt's local time, without its tzset() (which re-reads /etc/localtime when
    // TZ is unset) and mktime() at each date: the offsets come from
    // localtime_r, by Qt's rules for dates outside time_t's range.
    static const bool zoneRead = (tzset(), true);
    Q_UNUSED(zoneRead);
    const qint64 utc = qint64(seconds) + kAppleEpochOffset;
    if (utc < 0) {
        // Before 1970 Qt applies the zone's standard offset, never daylight time.
        return QDateTime::fromSecsSinceEpoch(utc, Qt::OffsetFromUTC, int(-timezone));
    }
    // The last second that Qt hands to localtime_r; later dates take the
    // offset of the same day and time in 2037 (28 February for 29 February).
    constexpr qint64 lastZoneSecond = 2145916799;
    time_t probe = time_t(utc);
    if (utc > lastZoneSecond) {
        const QDateTime utcTime = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC);
        const QDate date = utcTime.date();
        const int day = date.month() == 2 && date.day() == 29 ? 28 : date.day();
        probe = time_t(QDateTime(QDate(2037, date.month(), day), utcTime.time(), Qt::UTC).toSecsSinceEpoch());
    }
    tm local;
    if (!localtime_r(&probe, &local))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(utc, Qt::OffsetFromUTC, int(local.tm_gmtoff));
#else
    return appleTimeToDateTime(seconds);
#endif
}

QString messageDateText(int seconds)
{
    // QLocale::c(): month names and AM/PM must not follow the system locale.
    // At its offset: the text of the local time, without a zone read per date.
    return QLocale::c().toString(appleTimeAtLocalOffset(seconds), QStringLiteral("dd MMM yyyy h:mm AP"));
}

QByteArray makeAttachmentAttributedBody(const QString &guid)
{
    const QByteArray guidBytes = guid.toUtf8();
    if (guidBytes.size() > maxGuidBytes) {
        throw std::runtime_error(QStringLiteral("makeAttachmentAttributedBody, GUID too long: found %1 bytes, expected at most %2.")
                                     .arg(QString::number(guidBytes.size()), QString::number(maxGuidBytes))
                                     .toStdString());
    }
    // Writers also take GUIDs of other lengths from phone databases, so the
    // length byte says the actual length.
    QByteArray head = QByteArray::fromHex(attributedBodyHead);
    head[head.size() - 1] = char(guidBytes.size());
    return head + guidBytes + QByteArray::fromHex(attributedBodyTail);
}

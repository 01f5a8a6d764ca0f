#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Identifiers, GUIDs, dates and blobs for records that the program makes itself,
// in the forms the phone would have given them.

// Seconds from 1970-01-01 to 2001-01-01, the phone's date epoch.
constexpr qint64 kAppleEpochOffset = 978307200;

// "chat" followed by 18 decimal characters derived from the seed; the same seed
// always gives the same identifier.
QString makeGroupChatIdentifier(const QString &seed);
// A new random GUID: 8-4-4-4-12 upper-case hexadecimal digits.
QString makeGuid();
// The GUID formed from the MD5 of the bytes; the same bytes give the same GUID.
QString guidFromHash(const QByteArray &bytes);
// A phone date (seconds since 2001-01-01 UTC) in local time.
QDateTime appleTimeToDateTime(int seconds);
// The same moment with the same local date and time as appleTimeToDateTime
// gives, as a time at its offset from UTC, so that it costs no call that
// re-reads the system's time zone. It takes the zone the C library last read:
// every local-time conversion of Qt's reads it again.
QDateTime appleTimeAtLocalOffset(int seconds);
// A phone date as the bubbles, the system items and the exports show it
// ("05 Mar 2014 3:05 PM"), in local time with the C locale's names.
QString messageDateText(int seconds);
// The attributedBody of a message that is exactly one attachment with this GUID.
// Throws std::runtime_error for a GUID of 128 UTF-8 bytes or more.
QByteArray makeAttachmentAttributedBody(const QString &guid);

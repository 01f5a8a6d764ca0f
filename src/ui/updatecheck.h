#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The rules of the once-a-day update check and of the status-bar link, apart
// from the network: each is a function of bytes and times.

// Whether the two requests go out, given the bytes of the stamp file (null
// when it is missing or unreadable) and the time now, both as seconds since
// 1970. A stamp of 0, of text, or later than now lets them go; a stamp less
// than a day and a second old holds them back.
bool updateCheckDue(const QByteArray &stampBytes, bool stampReadable, quint32 now);
// The stamp written when a reply arrives.
QByteArray updateCheckStamp(quint32 now);

// The address a reply body offers as a new version: the body up to its first
// NUL when it begins with "http://" in any capitals and is a valid web
// address; else an invalid URL.
QUrl updateOfferAddress(const QByteArray &body);

// A status-bar link body that begins with an anchor tag ("<a", any capitals),
// with the tag restyled; else an empty text.
QString restyledAdvLink(const QByteArray &body);

// Only http and https addresses are ever opened.
bool isWebAddress(const QUrl &url);

// The query of the update-check request and of the update page.
QUrl updateCheckRequestUrl();
QUrl advLinkRequestUrl();
QUrl updatePageUrl();

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// vCard files as lists of cards: each card a list of properties in file order,
// each property its name, parameters and decoded value bytes. Reading is
// built on VCardTokenizer; the writer side produces files that read back the
// same. Every function keeps no state and may run on any thread.

struct VCardProperty
{
    QString name; // as written (Latin-1), case kept
    QMap<QString, QString> params; // a parameter without value maps to ""; the last of a name wins
    QByteArray value; // decoded bytes
};

typedef QList<VCardProperty> VCard;

// Every card of the data, also those read before a syntax error stopped the
// parse. Lines outside BEGIN and END are ignored.
QList<VCard> parseVCards(const QByteArray &data);
// The value as text: in the codec that the exact-case parameter CHARSET names,
// else in the local 8-bit encoding.
QString vcardValueToString(const VCardProperty &property);
// The value text split at each ";" that no backslash escapes (the backslash is
// dropped); empty parts stay, except a last one.
QStringList splitVCardValue(const VCardProperty &property);
// Property name to property; the last one of a name wins.
QMap<QString, VCardProperty> vcardPropertiesByName(const VCard &card);

// Bytes outside "!".."~", and "=", become "=XX"; with lineLength > 0 a soft
// break "=\r\n " follows each unit that brings the line to lineLength - 3.
QByteArray encodeQuotedPrintable(const QByteArray &data, int lineLength);
// Base64 cut into lines of lineLength characters joined by "\r\n ".
QByteArray encodeBase64Folded(const QByteArray &data, int lineLength);
// One card: BEGIN, each property with its parameters and raw value, END.
QByteArray writeVCard(const VCard &card);

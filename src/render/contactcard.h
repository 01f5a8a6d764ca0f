#pragma once

#include <QByteArray>
#include <QFont>
#include <QIODevice>
#include <QPainter>
#include <QString>
#include <QImage>
#include <QStringList>

#include "vcard.h"

// A contact card attachment drawn as a 200 x 90 picture: photo, name, title and
// organisation, birthday, phones, e-mail and address of the first card of a
// vCard file. The picture is made once per vCard path and kept in the user's
// private cache; it runs on whichever thread calls it, drawing on a QImage only.

// The fields of one card that the picture shows; texts hold the last property
// of their name.
struct VCardContact
{
    QByteArray photo;
    QString name;
    QString title;
    QString organisation;
    QString birthday; // as written
    QString email;
    QString address; // as written, components separated by ";"
    QStringList phones; // every TEL in file order
};

// The fields of the card: the last FN, BDAY, ADR, EMAIL, TITLE, ORG and PHOTO,
// every TEL; names compared without regard to case.
VCardContact contactFromCard(const VCard &card);
// The 200 x 90 picture of the contact; null when memory is short.
QImage drawContactCard(const VCardContact &contact);
// The path of the card picture of the vCard file, or "" when none can be made.
// A picture made before is returned without reading the file again. The file
// is read only when it is a regular file (openRegularFile).
QString renderContactCard(const QString &vcfPath);
// The same from the vCard file named vcfPath, open for reading.
QString renderContactCard(const QString &vcfPath, QIODevice &vcf);
// Draws a bold italic label and, unless value is empty, the value after it on
// the same line or word-wrapped; returns the height used. Changes the font's
// weight and style.
int drawLabelValue(QPainter &painter, QFont &font, int x, int y, int width, const QString &label,
    const QString &value, bool sameLine);

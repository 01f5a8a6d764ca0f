/*
 * Turns the first card of a vCard file into a 200 x 90 JPEG that is cached per path.
 * renderContactCard maps the path through md5Hex to a file in the contactcards cache folder and
 * returns that file at once if it exists. Otherwise it parses the vCards, picks the fields with
 * contactFromCard, draws them with drawContactCard and writes the result through saveFile.
 * drawContactCard paints the background, the border and the photo, then stacks the text lines from
 * the top, each one placed by the height that drawLabelValue returns. A picture already written is
 * reused for its path even if the vCard has changed since.
 */
#include "contactcard.h"

#include "cachefolder.h"
#include "datafolder.h"
#include "safepath.h"
#include "savefile.h"
#include "vcard.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLocale>

// Q_INIT_RESOURCE may not stand inside a namespace.
static void initContactCardResources()
{
    // Registers the resources before the fallback photo is loaded from them; this runs each time
    // the fallback is needed.
    Q_INIT_RESOURCE(contactcard);
}

namespace {

constexpr int cardWidth = 200;
constexpr int cardHeight = 90;
constexpr int margin = 5;
constexpr int photoSide = 47;
constexpr int textLeft = 53;
constexpr int textWidth = 137; // 190 - 53
constexpr int lineGap = 1;
constexpr int textPixels = 11;
// Integer division gives 11 + 11 / 7 = 11 + 1 = 12 pixels for the name.
constexpr int namePixels = textPixels + textPixels / 7;
// At most four phone lines are drawn; any further TEL values stay in contact.phones.
constexpr int maxPhones = 4;
// A photo announcing more pixels than this is not decoded: a crafted header
// could otherwise make us allocate gigabytes for a 47-pixel picture.
constexpr qint64 maxPhotoPixels = 50000000;

QImage decodePhoto(const QByteArray &bytes, const char *format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, format);
    // Only the named format is tried; contactPhoto tries JPEG and then PNG.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        return QImage();
    // The size comes from the header before anything is decoded. The product is taken in qint64 so
    // that two large ints cannot overflow, e.g. 10000 x 10000 = 100,000,000 > 50,000,000 is
    // refused.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxPhotoPixels)
        return QImage();
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

QImage contactPhoto(const QByteArray &bytes)
{
    QImage photo;
    if (!bytes.isEmpty()) {
        photo = decodePhoto(bytes, "jpeg");
        if (photo.isNull())
            photo = decodePhoto(bytes, "png");
    }
    // Used for empty, undecodable or oversized photo bytes; if the resource fails to load, the
    // photo stays null and drawContactCard skips it.
    if (photo.isNull()) {
        initContactCardResources();
        photo.load(QStringLiteral(":res/contact.png"));
    }
    return photo;
}

} // namespace

VCardContact contactFromCard(const VCard &card)
{
    VCardContact contact;
    // Each later property overwrites the earlier one, so the last of each name wins, except TEL,
    // which collects all of them.
    for (const VCardProperty &p : card) {
        // A group prefix ("item1.EMAIL") ties a value to its label; the
        // name after it is what counts.
        const QString name = p.name.section(QLatin1Char('.'), -1).toUpper();
        if (name == QLatin1String("FN"))
            contact.name = vcardValueToString(p);
        else if (name == QLatin1String("BDAY"))
            contact.birthday = vcardValueToString(p);
        else if (name == QLatin1String("ADR"))
            contact.address = vcardValueToString(p);
        else if (name == QLatin1String("EMAIL"))
            contact.email = vcardValueToString(p);
        else if (name == QLatin1String("TITLE"))
            contact.title = vcardValueToString(p);
        else if (name == QLatin1String("ORG"))
            contact.organisation = vcardValueToString(p);
        else if (name == QLatin1String("TEL"))
            contact.phones.append(vcardValueToString(p));
        else if (name == QLatin1String("PHOTO"))
            contact.photo = p.value;
    }
    return contact;
}

namespace {

void drawTextLines(QPainter &painter, const VCardContact &contact)
{
    painter.setPen(Qt::black);
    QFont font = QGuiApplication::font();
    int y = margin;
    font.setPixelSize(namePixels);
    // The name is drawn as a label with no value, so it appears bold and italic.
    y += drawLabelValue(painter, font, textLeft, y, textWidth, contact.name, QString(), true) + lineGap;
    font.setPixelSize(textPixels);
    if (!contact.title.isEmpty() || !contact.organisation.isEmpty()) {
        QString line = contact.title;
        if (!contact.organisation.isEmpty())
            line += QLatin1Char(' ') + contact.organisation;
        // Trimming removes the space left by an empty title: title "" and organisation "Sales"
        // give "Sales".
        y += drawLabelValue(painter, font, textLeft, y, textWidth, line.trimmed(), QString(), true) + lineGap;
    }
    if (!contact.birthday.isEmpty()) {
        const QDate date = QDateTime::fromString(contact.birthday, Qt::ISODate).date();
        // A birthday that does not parse as an ISO date leaves the value empty, so only
        // "Birthday:" is drawn.
        const QString shown = date.isValid() ? QLocale::system().toString(date, QLocale::ShortFormat) : QString();
        y += drawLabelValue(painter, font, textLeft, y, textWidth, QStringLiteral("Birthday:"), shown, false) + lineGap;
    }
    for (int i = 0; i < contact.phones.size() && i < maxPhones; ++i)
        y += drawLabelValue(painter, font, textLeft, y, textWidth, QStringLiteral("Phone:"), contact.phones.at(i), true) + lineGap;
    if (!contact.email.isEmpty())
        y += drawLabelValue(painter, font, textLeft, y, textWidth, QStringLiteral("E-Mail:"), contact.email, true) + lineGap;
    if (!contact.address.isEmpty())
        drawLabelValue(painter, font, textLeft, y, textWidth, QStringLiteral("Address:"), contact.address, false);
}

} // namespace

QImage drawContactCard(const VCardContact &contact)
{
    QImage card(cardWidth, cardHeight, QImage::Format_ARGB32_Premultiplied);
    // The allocation of the image can fail; the null image is then returned to the caller.
    if (card.isNull())
        return card;
    QPainter painter(&card);
    painter.fillRect(QRect(0, 0, cardWidth, cardHeight), QColor(219, 226, 237));
    painter.setPen(QPen(QColor(185, 185, 187), 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen outlines width + 1 pixels, so the rectangle is one pixel smaller to keep the
    // border inside the image.
    painter.drawRect(QRect(0, 0, cardWidth - 1, cardHeight - 1));
    const QImage photo = contactPhoto(contact.photo);
    if (!photo.isNull())
        painter.drawImage(QPoint(margin, margin), photo.scaled(photoSide, photoSide, Qt::KeepAspectRatio, Qt::FastTransformation));
    drawTextLines(painter, contact);
    painter.end();
    return card;
}

int drawLabelValue(QPainter &painter, QFont &font, int x, int y, int width, const QString &label,
    const QString &value, bool sameLine)
{
    font.setWeight(QFont::Bold);
    font.setItalic(true);
    painter.setFont(font);
    const QFontMetrics labelMetrics(font);
    QRect labelRect = labelMetrics.boundingRect(QRect(x, y, width, 0), Qt::TextSingleLine, label);
    // Puts the label at (x, y) wherever boundingRect placed it; only its measured size is used.
    labelRect.moveTopLeft(QPoint(x, y));
    painter.drawText(labelRect, Qt::TextSingleLine, label);
    if (value.isEmpty())
        return labelRect.height();

    font.setWeight(QFont::Normal);
    font.setItalic(false);
    painter.setFont(font);
    // right() is the label's last pixel column, so the value starts 3 free pixels after the label.
    const int valueLeft = labelRect.right() + 1 + 3;
    const int valueRight = x + width - 2;
    if (sameLine) {
        const QRect valueRect(QPoint(valueLeft, labelRect.top()), QPoint(valueRight, labelRect.bottom()));
        painter.drawText(valueRect, Qt::TextSingleLine, value);
        return labelRect.height();
    }
    // A wrapped value may grow as far as cardHeight below y; the height returned is the wrapped
    // text's, which can exceed the label's.
    const QRect box(QPoint(valueLeft, y), QPoint(valueRight, y + cardHeight));
    const QRect valueRect = QFontMetrics(font).boundingRect(box, Qt::TextWordWrap, value);
    painter.drawText(valueRect, Qt::TextWordWrap, value);
    return valueRect.height();
}

namespace {

QString cardPicturePath(const QString &vcfPath)
{
    // The same path always maps to the same file name, which is how a cached picture is found
    // again.
    return appCacheDir(QStringLiteral("contactcards")).absoluteFilePath(md5Hex(vcfPath) + QStringLiteral(".jpg"));
}

} // namespace

QString renderContactCard(const QString &vcfPath)
{
    const QString path = cardPicturePath(vcfPath);
    if (QFileInfo::exists(path))
        return path;
    // Neither a link nor a pipe that would block.
    QFile file;
    QString why;
    // The reason in why is not used; any failure to open gives "".
    if (!openRegularFile(file, vcfPath, &why))
        return QString();
    return renderContactCard(vcfPath, file);
}

QString renderContactCard(const QString &vcfPath, QIODevice &vcf)
{
    // Checked here too, so callers that already hold an open device skip reading it when the
    // picture exists.
    const QString path = cardPicturePath(vcfPath);
    if (QFileInfo::exists(path))
        return path;
    // The whole device is read; only the first card is drawn.
    const QList<VCard> cards = parseVCards(vcf.readAll());
    if (cards.isEmpty())
        return QString();
    const QImage card = drawContactCard(contactFromCard(cards.first()));
    if (card.isNull())
        return QString();
    // Written under a temporary name and renamed: another thread may look for
    // the same picture. A failed save is found by the caller's file test.
    saveFile(path, [&card](QIODevice &out, QString *) { return card.save(&out, "JPEG"); });
    return path;
}

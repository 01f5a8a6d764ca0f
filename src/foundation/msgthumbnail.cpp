// _MsgAttachment::thumbnailPath: small pictures of image attachments.

#include "msgrecords.h"

#include "cachefolder.h"
#include "datafolder.h"
#include "savefile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {

constexpr int thumbnailSide = 120; // pixels, the larger side
// A picture announcing more pixels than this is not decoded: a crafted header
// could otherwise make us allocate gigabytes. 48-megapixel photos pass.
constexpr qint64 maxSourcePixels = 100000000;

bool loadAs(const QString &path, const char *format, QImage &image)
{
    QImageReader reader(path, format);
    // Only the named format: a PNG must not load as "jpeg".
    reader.setAutoDetectImageFormat(false);
    // canRead() looks at the signature only; without it libjpeg and libpng
    // log a warning for every file of the other format.
    if (!reader.canRead())
        return false;
    // Each format states its size in the header; without one, nothing is read.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxSourcePixels)
        return false;
    return reader.read(&image) && !image.isNull();
}

} // namespace

QString _MsgAttachment::thumbnailPath() const
{
    // Named by the source's path, size and modification time, so a changed file
    // at the same path gets a new thumbnail. QFileInfo stats without opening.
    const QFileInfo source(localPath);
    const QString identity = QStringLiteral("%1\n%2\n%3")
                                 .arg(localPath, QString::number(source.size()),
                                     QString::number(source.lastModified().toMSecsSinceEpoch()));
    const QString path = appCacheDir(QStringLiteral("thumbnails")).absoluteFilePath(md5Hex(identity) + QStringLiteral(".thumb"));
    if (QFileInfo::exists(path) || localPath.isEmpty() || !source.isFile())
        return path;

    // Each source format with the format its thumbnail is saved in. Phones
    // store photos as HEIC; Qt reads those only through the image-format
    // plugin for HEIF, and the bubbles' web view cannot show them, so their
    // thumbnails are JPEG.
    struct Kind
    {
        const char *source;
        const char *thumbnail;
    };
    static const Kind kinds[] = {{"jpeg", "jpeg"}, {"png", "png"}, {"heif", "jpeg"}};
    QImage image;
    const char *format = nullptr;
    for (const Kind &kind : kinds) {
        if (loadAs(localPath, kind.source, image)) {
            format = kind.thumbnail;
            break;
        }
    }
    if (!format)
        return path;
    const QImage thumbnail = image.width() < image.height()
        ? image.scaledToHeight(thumbnailSide, Qt::FastTransformation)
        : image.scaledToWidth(thumbnailSide, Qt::FastTransformation);

    // Written under a temporary name and renamed, so a reader on another
    // thread never sees half a file. A failure leaves no file and is not reported.
    saveFile(path, [&thumbnail, format](QIODevice &file, QString *) { return thumbnail.save(&file, format); });
    return path;
}

// _MsgAttachment::thumbnailPath: small pictures of image attachments.

#include "msgrecords.h"

#include "cachefolder.h"
#include "datafolder.h"
#include "safepath.h"
#include "savefile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <sys/stat.h>

namespace {

constexpr int thumbnailSide = 120; // pixels, the larger side
// A picture announcing more pixels than this is not decoded: a crafted header
// could otherwise make us allocate gigabytes. 48-megapixel photos pass.
constexpr qint64 maxSourcePixels = 100000000;

bool loadAs(QFile &source, const char *format, QImage &image)
{
    if (!source.seek(0))
        return false;
    QImageReader reader(&source, format);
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

QString thumbnailPathOf(const QString &identity)
{
    return appCacheDir(QStringLiteral("thumbnails")).absoluteFilePath(md5Hex(identity) + QStringLiteral(".thumb"));
}

} // namespace

bool _MsgAttachment::openLocalFile(QFile &file, QString *why) const
{
    why->clear();
    if (localPath.isEmpty())
        return false;
    if (localFolder.isEmpty()) {
        if (!QFileInfo::exists(localPath) && !QFileInfo(localPath).isSymLink())
            return false;
        return openRegularFile(file, localPath, why);
    }
    const QString realFolder = QFileInfo(localFolder).canonicalFilePath();
    if (realFolder.isEmpty())
        return false; // the folder itself is gone
    return openFileInside(file, realFolder, localPath, why);
}

QString _MsgAttachment::thumbnailPath() const
{
    QFile file;
    QString why;
    if (openLocalFile(file, &why))
        return thumbnailPath(file);
    // Nothing was read: a name no thumbnail is ever saved under.
    return thumbnailPathOf(localPath + QStringLiteral("\n-\n-"));
}

QString _MsgAttachment::thumbnailPath(QFile &localFile) const
{
    // Named by the source's path, size and modification time, so a changed file
    // at the same path gets a new thumbnail; taken from the open file.
    struct stat info;
    if (::fstat(localFile.handle(), &info) != 0)
        return thumbnailPathOf(localPath + QStringLiteral("\n-\n-"));
    const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const QString identity = QStringLiteral("%1\n%2\n%3")
                                 .arg(localPath, QString::number(qint64(info.st_size)), QString::number(modified));
    const QString path = thumbnailPathOf(identity);
    if (QFileInfo::exists(path))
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
        if (loadAs(localFile, kind.source, image)) {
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

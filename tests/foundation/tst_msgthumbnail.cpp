/*
 * Checks how an attachment with a local file gets its thumbnail: for each source picture,
 * thumbnailPath() must hand back a path whose file, when one is made, is a picture scaled so its
 * longer side is 120 pixels. It checks that the thumbnail keeps the source format, except HEIC,
 * which becomes JPEG. It also checks that the thumbnail sits in a cache folder closed to group and
 * others. For unreadable or oversized input, the path is still returned but no file is made there.
 * Sources are written into one temporary folder shared by every test, so a later write to the same
 * name replaces the earlier picture.
 */
#include "msgrecords.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestMsgThumbnail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizesAndFormats_data();
    void sizesAndFormats();
    void phonePhoto_data();
    void phonePhoto();
    void notAPicture_data();
    void notAPicture();
    void existingThumbnailIsReused();
    void changedSourceGetsNewThumbnail();

private:
    QString writePicture(const QString &name, int width, int height, const char *format);

    TestHome m_home;
    QTemporaryDir m_sources;
};

void TestMsgThumbnail::initTestCase()
{
    // Every test writes its sources into m_sources, so a folder that could not be made fails the
    // run here rather than in each test.
    QVERIFY(m_sources.isValid());
}

// Returns an empty string when the save fails, so callers can QVERIFY the result instead of
// checking the file; an existing file of the same name is overwritten.
QString TestMsgThumbnail::writePicture(const QString &name, int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = m_sources.filePath(name);
    if (!image.save(path, format))
        return QString();
    return path;
}

void TestMsgThumbnail::sizesAndFormats_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("expected");

    // Expected sizes scale the longer side to 120 and keep the ratio: 640x480 times 120/640 gives
    // 120x90.
    QTest::newRow("landscape JPEG") << 640 << 480 << QByteArray("jpeg") << QSize(120, 90);
    // The 60-pixel long side is scaled up by 2, so 30x60 becomes 60x120.
    QTest::newRow("small portrait PNG is enlarged") << 30 << 60 << QByteArray("png") << QSize(60, 120);
    QTest::newRow("square PNG") << 300 << 300 << QByteArray("png") << QSize(120, 120);
}

void TestMsgThumbnail::sizesAndFormats()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, format);
    QFETCH(QSize, expected);

    _MsgAttachment attachment;
    // The name's suffix lies on purpose: the content decides.
    attachment.localPath = writePicture(QStringLiteral("%1x%2.dat").arg(QString::number(width), QString::number(height)),
        width, height, format.constData());
    QVERIFY(!attachment.localPath.isEmpty());

    const QString path = attachment.thumbnailPath();
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    QVERIFY(path.endsWith(".thumb"));
    QImageReader reader(path);
    // QImageReader detects the format from the content, since the ".thumb" suffix names none, so
    // this proves the source format is kept.
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), expected);

    // In the user's own cache, which only the user may enter.
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The second condition makes sure the cache location lies under m_home's path, so the test
    // never writes into the real user's cache.
    QVERIFY2(path.startsWith(cacheHome + '/') && cacheHome.startsWith(m_home.path()), qPrintable(path));
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // Every group and other permission bit must be clear on the folder that holds the thumbnail.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther),
        QFile::Permissions());
}

void TestMsgThumbnail::phonePhoto_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("landscape HEIC") << 640 << 480 << QSize(120, 90);
    // The long side 160 scales by 0.75, so 96 becomes 72.
    QTest::newRow("portrait HEIC") << 96 << 160 << QSize(72, 120);
}

// Phones store photos as HEIC; heif-enc (libheif-examples) makes one here.
void TestMsgThumbnail::phonePhoto()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, expected);

    const QString png = writePicture(QStringLiteral("photo%1.png").arg(width), width, height, "png");
    QVERIFY(!png.isEmpty());
    _MsgAttachment attachment;
    attachment.localPath = m_sources.filePath(QStringLiteral("IMG_%1.HEIC").arg(width));
    QProcess encoder;
    // Quality 60 on heif-enc; the PNG is written first because the encoder needs a picture to
    // read.
    encoder.start(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("60"), png, QStringLiteral("-o"),
                                                  attachment.localPath});
    // waitForFinished(-1) waits with no time limit; if the program cannot be started it returns
    // false, and the row fails with the message below.
    QVERIFY2(encoder.waitForFinished(-1) && encoder.exitCode() == 0,
        "heif-enc (Debian libheif-examples, installed by scripts/install-deps.sh) must make the HEIC fixture");

    const QString path = attachment.thumbnailPath();
    QVERIFY2(QFileInfo(path).isFile(), "a HEIC photo must get a thumbnail");
    // The bubbles' web view reads JPEG, not HEIC.
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), expected);
}

void TestMsgThumbnail::notAPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file at all

    QTest::newRow("text file") << "note.txt" << QByteArray("not a picture");
    QTest::newRow("truncated PNG") << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // A valid header announcing 20000 x 20000 pixels over 16 bytes of data:
    // refused before a 1.6 GB picture is allocated.
    QTest::newRow("PNG announcing 400 megapixels")
        << "huge.png"
        << QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200004e2000004e2008020000006c12d16e0000000b49444154789c63"
                               "604005000010000139bd8f650000000049454e44ae426082");
    // Empty content means the file is never created, so this row checks a source path that does
    // not exist.
    QTest::newRow("missing file") << "gone.jpg" << QByteArray();
    QTest::newRow("HEIC cut after its file type box")
        << "cut.heic" << QByteArray::fromHex("0000001c6674797068656963000000006d69663168656963");
}

void TestMsgThumbnail::notAPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    _MsgAttachment attachment;
    attachment.localPath = m_sources.filePath(name);
    // Rows with content write it as is, with no picture header checks, so the thumbnail code sees
    // the raw bytes.
    if (!content.isEmpty()) {
        QFile file(attachment.localPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString path = attachment.thumbnailPath();
    // A path is still handed out for input that cannot be read; only the file behind it must be
    // absent.
    QVERIFY(!path.isEmpty());
    QVERIFY2(!QFileInfo::exists(path), "no thumbnail may be made of this");
}

void TestMsgThumbnail::existingThumbnailIsReused()
{
    _MsgAttachment attachment;
    attachment.localPath = writePicture("reuse.png", 200, 100, "png");
    const QString path = attachment.thumbnailPath();
    QVERIFY(QFileInfo(path).isFile());
    // A second call hands back what is there and does not rewrite it.
    QFile mark(path);
    // Overwriting the thumbnail with bytes that are no picture shows that a second call does not
    // rebuild it, whether or not the cached file is still a valid picture.
    QVERIFY(mark.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mark.write("marker");
    mark.close();
    QCOMPARE(attachment.thumbnailPath(), path);
    QVERIFY(mark.open(QIODevice::ReadOnly));
    QCOMPARE(mark.readAll(), QByteArray("marker"));
}

void TestMsgThumbnail::changedSourceGetsNewThumbnail()
{
    _MsgAttachment attachment;
    attachment.localPath = writePicture("changes.png", 50, 50, "png");
    const QString first = attachment.thumbnailPath();
    QVERIFY(QFileInfo(first).isFile());
    // Same name, new size and content: the earlier 50x50 picture is replaced in place.
    QVERIFY(!writePicture("changes.png", 640, 320, "png").isEmpty());
    const QString second = attachment.thumbnailPath();
    // The thumbnail name must therefore depend on more than the source path, or the stale 50x50
    // thumbnail would come back.
    QVERIFY2(second != first, "a different file at the same path must not reuse the old picture");
    // 640x320 scaled by 120/640 gives 120x60.
    QCOMPARE(QImageReader(second).size(), QSize(120, 60));
}

QTEST_GUILESS_MAIN(TestMsgThumbnail)
#include "tst_msgthumbnail.moc"

/*
 * Tests how contact cards are drawn from vCard text. Helpers build vCard properties and in-memory
 * pictures, parse them, draw a card and probe pixel colours at known spots of the 200 by 90 frame,
 * its background and its photo box. Each data-driven slot pairs with its _data rows. sameDrawing
 * checks which property differences leave the image unchanged by comparing whole images. The
 * file-based tests write a .vcf into a temporary folder and call renderContactCard. They check the
 * returned JPEG path, its cache folder's permissions and its reuse after the source is deleted,
 * and expect an empty path when nothing can be drawn.
 */
#include "contactcard.h"
#include "testenv.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Encodes a solid 60 by 40 picture in the given format into a byte array, so photos can be
// embedded in vCard text without touching disk.
QByteArray pictureBytes(const QColor &colour, const char *format)
{
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

QByteArray photoLine(const QByteArray &bytes)
{
    // Every picture is labelled JPEG, including PNG bytes, so the PNG rows expect the photo to
    // show in spite of the declared type.
    return "PHOTO;ENCODING=b;TYPE=JPEG:" + bytes.toBase64() + "\r\n";
}

QImage cardOf(const QByteArray &properties)
{
    // Wraps the properties in one BEGIN/END pair and draws only the first parsed card. A parse
    // that yields no card gives a null image, and two null images compare equal in sameDrawing.
    const QList<VCard> cards = parseVCards("BEGIN:VCARD\r\n" + properties + "END:VCARD\r\n");
    return cards.isEmpty() ? QImage() : drawContactCard(contactFromCard(cards.first()));
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    // Each channel is compared on its own and alpha is ignored. For example, (200,204,212) against
    // (220,204,212) passes with tolerance 24 but fails with 0.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

const QColor background(219, 226, 237);
const QColor border(185, 185, 187);

} // namespace

class TestContactCard : public QObject
{
    Q_OBJECT

private slots:
    void frameAndPhoto_data();
    void frameAndPhoto();
    void sameDrawing_data();
    void sameDrawing();
    void cachedPicture();
    void noPicture_data();
    void noPicture();

private:
    TestHome m_home;
};

void TestContactCard::frameAndPhoto_data()
{
    QTest::addColumn<QByteArray>("properties");
    QTest::addColumn<QColor>("photoColour"); // at the middle of the photo box

    QTest::newRow("JPEG photo") << photoLine(pictureBytes(Qt::blue, "JPEG")) << QColor(Qt::blue);
    QTest::newRow("PNG photo after the JPEG attempt") << photoLine(pictureBytes(Qt::red, "PNG")) << QColor(Qt::red);
    QTest::newRow("second PHOTO is used")
        << photoLine(pictureBytes(Qt::red, "PNG")) + photoLine(pictureBytes(Qt::green, "PNG")) << QColor(Qt::green);
    // The silhouette's own background colour, at its top-left corner.
    QTest::newRow("no photo: silhouette") << QByteArray("FN:Anne\r\n") << QColor(200, 204, 212);
    QTest::newRow("unreadable photo: silhouette") << QByteArray("PHOTO;BASE64:QUJDRA==\r\n") << QColor(200, 204, 212);
}

void TestContactCard::frameAndPhoto()
{
    QFETCH(QByteArray, properties);
    QFETCH(QColor, photoColour);

    const QImage card = cardOf("FN:Anne Example\r\nTEL:+1 555 0100\r\nADR:;;1 Main St;Springfield;;12345;\r\n" + properties);
    QCOMPARE(card.size(), QSize(200, 90));
    // The four corners and the bottom-edge midpoint must be exactly the border colour, and the two
    // inner points exactly the background, so no blending may reach them.
    for (const QPoint &p : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 89), QPoint(199, 89), QPoint(100, 89)})
        QVERIFY2(near(card.pixelColor(p), border, 0), qPrintable(QStringLiteral("border at %1,%2").arg(p.x()).arg(p.y())));
    QVERIFY(near(card.pixelColor(194, 45), background, 0));
    QVERIFY(near(card.pixelColor(1, 60), background, 0));
    // Silhouette rows are recognised by their expected colour and probed at (6,6), since that
    // colour is only stated for the silhouette's top-left corner. Real photos are probed at
    // (20,20), and tolerance 24 absorbs JPEG compression.
    const QPoint sample = photoColour == QColor(200, 204, 212) ? QPoint(6, 6) : QPoint(20, 20);
    QVERIFY2(near(card.pixelColor(sample), photoColour, 24), qPrintable(card.pixelColor(sample).name()));
}

void TestContactCard::sameDrawing_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    const QByteArray four = "TEL:1111\r\nTEL:2222\r\nTEL:3333\r\nTEL:4444\r\n";
    // Each row gives two property sets and whether their drawings must be pixel-identical. Only
    // the first four phones appear, the last FN wins, title and organisation share one line joined
    // by a space, and property names ignore case and group prefixes.
    QTest::newRow("five TEL show the first four") << four + "TEL:5555\r\n" << four << true;
    QTest::newRow("three TEL are not four") << QByteArray("TEL:1111\r\nTEL:2222\r\nTEL:3333\r\n") << four << false;
    QTest::newRow("the second FN is shown") << QByteArray("FN:First\r\nFN:Second\r\n") << QByteArray("FN:Second\r\n") << true;
    QTest::newRow("title alone, no trailing space") << QByteArray("TITLE:Boss\r\n") << QByteArray("ORG:Boss\r\n") << true;
    QTest::newRow("title and organisation on one line")
        << QByteArray("TITLE:Boss\r\nORG:Acme\r\n") << QByteArray("TITLE:Boss Acme\r\n") << true;
    QTest::newRow("names compared without case") << QByteArray("tel:1111\r\nfn:A\r\n") << QByteArray("TEL:1111\r\nFN:A\r\n") << true;
    // Phones group a value with its label: "item1.EMAIL" with "item1.X-ABLabel".
    QTest::newRow("grouped properties as phones write them")
        << QByteArray("item1.EMAIL;type=INTERNET;type=pref:anne@example.org\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
                      "item2.ADR;type=HOME;type=pref:;;1 Main St;Springfield;;12345;\r\n")
        << QByteArray("EMAIL:anne@example.org\r\nADR:;;1 Main St;Springfield;;12345;\r\n") << true;
    QTest::newRow("other properties ignored") << QByteArray("NOTE:x\r\nFN:A\r\n") << QByteArray("FN:A\r\n") << true;
    // A birthday that is not ISO is expected to draw only its label, so it must differ from the
    // card showing a real date.
    QTest::newRow("birthday not ISO: label only")
        << QByteArray("BDAY:someday\r\n") << QByteArray("BDAY:1980-05-17\r\n") << false;
}

void TestContactCard::sameDrawing()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(cardOf(a) == cardOf(b), equal);
}

void TestContactCard::cachedPicture()
{
    QTemporaryDir dir;
    const QString vcf = dir.filePath("anne.vcf");
    {
        QFile f(vcf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne Example\r\nTITLE:Engineer\r\nORG:Acme\r\nBDAY:1980-05-17\r\n"
                "TEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=HOME:+1 555 0101\r\nEMAIL:anne@example.org\r\n"
                "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;\r\nEND:VCARD\r\n");
    }
    // Writes a complete card, renders it to a file and reads it back as JPEG. Tolerance 8 on the
    // background allows for compression.
    const QString path = renderContactCard(vcf);
    QVERIFY(!path.isEmpty());
    const QImage saved(path, "JPEG");
    QCOMPARE(saved.size(), QSize(200, 90));
    QVERIFY(near(saved.pixelColor(194, 45), background, 8));
    // A private cache folder, never the shared temporary one.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    QVERIFY(path.startsWith(m_home.path() + "/cache/"));
    // Qt's 0x0777 mask keeps the user, group and other permission bits and drops the owner ones
    // before comparing.
    QCOMPARE(int(folder.permissions() & 0x0777), 0x0700); // the user alone; group and others nothing

    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    // Removing first lets the save replace a snapshot from an earlier run. The PNG copy stays in
    // SNAPSHOT_DIR for viewing.
    QFile::remove(snapshots + "/contactcard.png");
    QVERIFY(saved.save(snapshots + "/contactcard.png"));
    qInfo("Picture for a person: %s/contactcard.png", qPrintable(snapshots));

    QVERIFY(QFile::remove(vcf));
    // With the vCard deleted, the same path must come back and still exist, so the result has to
    // come from the cache rather than from the removed source.
    QCOMPARE(renderContactCard(vcf), path);
    QVERIFY(QFileInfo::exists(path));
}

void TestContactCard::noPicture_data()
{
    QTest::addColumn<QByteArray>("bytes"); // null: no file at all
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("no card in the file") << QByteArray("FN:Anne\r\n");
}

void TestContactCard::noPicture()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString vcf = dir.filePath("x.vcf");
    // A null row writes no file at all. The other row writes properties with no BEGIN line, and
    // both must give an empty path.
    if (!bytes.isNull()) {
        QFile f(vcf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QCOMPARE(renderContactCard(vcf), QString());
}

QTEST_MAIN(TestContactCard)
#include "tst_contactcard.moc"

#include "messagepainter.h"

#include <QTemporaryDir>
#include <QtTest>

// The frame pictures load once per process, so this test has an executable
// of its own: it points the painter at solid-colour frames first.
class TestPainterFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cells_data();
    void cells();

private:
    static QColor colourOf(int side, int piece) { return QColor(side * 100, piece * 25, 200); }
    QTemporaryDir m_dir;
};

void TestPainterFrames::initTestCase()
{
    for (int side = 1; side <= 2; ++side) {
        for (int piece = 1; piece <= 9; ++piece) {
            QImage image(7, 5, QImage::Format_RGB32);
            image.fill(colourOf(side, piece));
            QVERIFY(image.save(m_dir.filePath(QStringLiteral("bb%1_0%2.png").arg(side).arg(piece))));
        }
    }
    setBubbleFrameFolder(m_dir.path());
}

void TestPainterFrames::cells_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("piece");

    // A 90-wide text bubble; a negative y counts from the bottom edge B.
    // The right column starts at R - right inset and the bottom row at
    // B - bottom inset, so the last column and row stay background (piece 0).
    // Sent insets: top 27, right 41, bottom 25, left 29.
    QTest::newRow("sent top-left") << true << QPoint(0, 0) << 1;
    QTest::newRow("sent top-left, last pixel") << true << QPoint(28, 26) << 1;
    QTest::newRow("sent top-middle") << true << QPoint(29, 0) << 2;
    QTest::newRow("sent top-right over the middle's last column") << true << QPoint(48, 0) << 3;
    QTest::newRow("sent top-right") << true << QPoint(88, 26) << 3;
    QTest::newRow("sent middle-left") << true << QPoint(0, 27) << 4;
    QTest::newRow("sent middle") << true << QPoint(40, 60) << 5;
    QTest::newRow("sent middle-right") << true << QPoint(88, 60) << 6;
    QTest::newRow("sent bottom-left") << true << QPoint(0, -1) << 7;
    QTest::newRow("sent bottom-middle") << true << QPoint(40, -25) << 8;
    QTest::newRow("sent bottom-right") << true << QPoint(88, -1) << 9;
    QTest::newRow("sent last column") << true << QPoint(89, 60) << 0;
    QTest::newRow("sent last row") << true << QPoint(40, 0x7FFF) << 0;
    // Received insets: top 28, right 29, bottom 24, left 40.
    QTest::newRow("received top-left") << false << QPoint(39, 27) << 1;
    QTest::newRow("received top-middle") << false << QPoint(40, 0) << 2;
    QTest::newRow("received top-right") << false << QPoint(61, 0) << 3;
    QTest::newRow("received middle-right") << false << QPoint(88, 28) << 6;
    QTest::newRow("received bottom-middle") << false << QPoint(50, -1) << 8;
    QTest::newRow("received bottom-right") << false << QPoint(60, -24) << 9;
}

void TestPainterFrames::cells()
{
    QFETCH(bool, sent);
    QFETCH(QPoint, at);
    QFETCH(int, piece);

    // Lines of a narrow character, so the text stays left of the middle cell.
    const QImage bubble = makeTextBubble(QString(".\n").repeated(6) + ".", 400, sent);
    QCOMPARE(bubble.width(), 90);
    QVERIFY2(bubble.height() >= 100, qPrintable(QString::number(bubble.height())));
    const int B = bubble.height() - 1;
    const QPoint p(at.x(), at.y() == 0x7FFF ? B : at.y() < 0 ? B + at.y() : at.y());
    const QColor expected = piece == 0 ? QColor(219, 226, 237) : colourOf(sent ? 2 : 1, piece);
    QCOMPARE(bubble.pixelColor(p), expected);
}

QTEST_MAIN(TestPainterFrames)
#include "tst_painterframes.moc"

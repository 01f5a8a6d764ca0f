// drawpictures <output folder>
//
// Draws the main window's pictures (toolbar and menu icons, tree and list
// icons, the banner and the two window backgrounds) into the folder. Run by
// hand when a picture changes; the results are checked in under
// resources/pictures.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// The palette shared by every picture; darker() and lighter() derive the outlines and the softer
// fills from it.
const QColor kBlue(0x2F, 0x8F, 0xBE);
const QColor kDarkBlue(0x1F, 0x5A, 0x7A);
const QColor kGreen(0x3C, 0xB3, 0x4A);
const QColor kGrey(0x55, 0x5B, 0x66);
const QColor kOrange(0xE8, 0x8A, 0x1A);
const QColor kRed(0xD0, 0x3B, 0x30);

// Set by main before anything is drawn. g_failed gathers any failed write, so the remaining
// pictures are still written and main returns 1 at the end.
QString g_outDir;
bool g_failed = false;

void save(const QImage &image, const QString &name, int quality = -1)
{
    // No format is passed, so the file name's extension picks it. A quality of -1 keeps the
    // writer's default.
    const QString path = QDir(g_outDir).filePath(name);
    if (!image.save(path, nullptr, quality)) {
        std::fprintf(stderr, "drawpictures: cannot write %s\n", qPrintable(path));
        g_failed = true;
    }
}

// A 64 x 64 transparent icon drawn by the function.
void icon(const QString &name, const std::function<void(QPainter &)> &draw)
{
    // Premultiplied ARGB, filled transparent, so that antialiased edges blend into transparency
    // rather than into a background.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    // The painter is ended before saving, so every stroke is in the image when it is written.
    painter.end();
    save(image, name);
}

// Everything scales with the rectangle. For a width of 30, the corner radius is 5.4, the screen
// inset is 3.6 per side, running from 14% to 80% of the height, and the home button has radius
// 2.4, centred 10% of the height above the bottom.
void phone(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.setPen(QPen(colour.darker(140), 2));
    p.setBrush(colour);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xF4, 0xFA));
    const qreal m = r.width() * 0.12;
    p.drawRect(QRectF(r.left() + m, r.top() + r.height() * 0.14, r.width() - 2 * m, r.height() * 0.66));
    p.setBrush(QColor(0xE8, 0xF4, 0xFA));
    p.drawEllipse(QPointF(r.center().x(), r.bottom() - r.height() * 0.1), r.width() * 0.08, r.width() * 0.08);
}

// The shaft runs from one point to the other. The head is two strokes from the tip, each 2.2 pen
// widths long: 15.4 for the default width of 7.
void arrow(QPainter &p, QPointF from, QPointF to, const QColor &colour, qreal width = 7)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    // The line points from the tip back toward the start, so turning it by ±35 degrees sweeps the
    // two barbs backwards.
    const QLineF line(to, from);
    QLineF a = line;
    a.setLength(width * 2.2);
    a.setAngle(line.angle() + 35);
    QLineF b = line;
    b.setLength(width * 2.2);
    b.setAngle(line.angle() - 35);
    p.drawLine(a);
    p.drawLine(b);
}

void bubble(QPainter &p, const QColor &colour, bool tailRight)
{
    QPainterPath path;
    // The body is 56 by 38 at (4, 8). The tail is a triangle below its right or left end, merged
    // by united() into one shape so the fill shows no seam.
    path.addRoundedRect(QRectF(4, 8, 56, 38), 16, 16);
    QPainterPath tail;
    if (tailRight) {
        tail.moveTo(44, 40);
        tail.lineTo(58, 58);
        tail.lineTo(34, 44);
    } else {
        tail.moveTo(20, 40);
        tail.lineTo(6, 58);
        tail.lineTo(30, 44);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path.united(tail));
}

void person(QPainter &p, QPointF at, qreal size, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Head and body scale with size. For 30, the head has radius 8.4, centred 16.5 above the
    // point, and the body is 27 wide and 21 tall, starting 4.5 above it.
    p.drawEllipse(at + QPointF(0, -size * 0.55), size * 0.28, size * 0.28);
    QPainterPath body;
    body.addRoundedRect(QRectF(at.x() - size * 0.45, at.y() - size * 0.15, size * 0.9, size * 0.7), size * 0.3,
                        size * 0.3);
    p.drawPath(body);
}

void drawIcons()
{
    icon("search.png", [](QPainter &p) {
        p.setPen(QPen(kGrey, 7));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(26, 26), 16, 16);
        p.setPen(QPen(kGrey, 9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(38, 38), QPointF(56, 56));
    });
    icon("toi.png", [](QPainter &p) {
        phone(p, QRectF(30, 4, 30, 56), kDarkBlue);
        arrow(p, QPointF(4, 32), QPointF(34, 32), kGreen);
    });
    icon("load_itunes.png", [](QPainter &p) {
        p.setPen(QPen(kBlue.darker(140), 2));
        p.setBrush(QColor(0xF5, 0xC8, 0x5C));
        p.drawRoundedRect(QRectF(4, 18, 56, 40), 5, 5);
        p.setBrush(QColor(0xFA, 0xDC, 0x8C));
        p.drawRoundedRect(QRectF(4, 12, 24, 12), 4, 4);
        arrow(p, QPointF(32, 28), QPointF(32, 54), kBlue, 6);
    });
    icon("export.png", [](QPainter &p) {
        p.setPen(QPen(kGrey, 2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6, 4, 36, 54));
        p.setPen(QPen(kGrey.lighter(150), 3));
        // Four text lines, at y 16, 25, 34 and 43.
        for (int y = 16; y <= 44; y += 9)
            p.drawLine(12, y, 36, y);
        arrow(p, QPointF(30, 36), QPointF(60, 36), kOrange);
    });
    icon("exit.png", [](QPainter &p) {
        p.setPen(QPen(kRed, 7, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree. Starting at 120° and sweeping 300° leaves a 60°
        // gap at the top, where the vertical stroke stands.
        p.drawArc(QRectF(10, 12, 44, 44), 120 * 16, 300 * 16);
        p.drawLine(QPointF(32, 6), QPointF(32, 32));
    });
    icon("help.png", [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(4, 4, 56, 56));
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arc starts at the bottom and sweeps 270° through the right and the top to the left,
        // giving the question mark's curl above its stem and dot.
        p.drawArc(QRectF(21, 14, 22, 20), -90 * 16, 270 * 16);
        p.drawLine(QPointF(32, 34), QPointF(32, 39));
        p.drawPoint(QPointF(32, 49));
    });
    icon("home.png", [](QPainter &p) {
        QPainterPath roof;
        roof.moveTo(32, 6);
        roof.lineTo(60, 32);
        roof.lineTo(4, 32);
        roof.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawPath(roof);
        p.setBrush(QColor(0xF2, 0xE6, 0xD0));
        p.drawRect(QRectF(12, 30, 40, 28));
        p.setBrush(kDarkBlue);
        p.drawRect(QRectF(27, 40, 10, 18));
    });
    icon("unmount.png", [](QPainter &p) {
        QPainterPath triangle;
        triangle.moveTo(32, 8);
        triangle.lineTo(56, 36);
        triangle.lineTo(8, 36);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawPath(triangle);
        p.drawRect(QRectF(8, 44, 48, 9));
    });
    icon("devices.png", [](QPainter &p) {
        // The grey phone is drawn first, so the blue one overlaps it.
        phone(p, QRectF(6, 10, 26, 48), kGrey);
        phone(p, QRectF(30, 4, 28, 54), kDarkBlue);
    });
    icon("bk.png", [](QPainter &p) {
        p.setPen(QPen(QColor(0x8A, 0x5A, 0x2B), 2));
        p.setBrush(QColor(0xC8, 0x8E, 0x52));
        p.drawRect(QRectF(6, 22, 52, 36));
        p.setBrush(QColor(0xDA, 0xA8, 0x6E));
        p.drawRect(QRectF(2, 10, 60, 14));
        p.setBrush(QColor(0xF4, 0xE2, 0xC4));
        p.drawRoundedRect(QRectF(22, 30, 20, 8), 3, 3);
    });
    icon("iphone.png", [](QPainter &p) { phone(p, QRectF(16, 2, 32, 60), kDarkBlue); });
    icon("group.png", [](QPainter &p) {
        // The smaller, lighter figure is painted first and sits behind the larger one.
        person(p, QPointF(22, 36), 30, kGrey.lighter(130));
        person(p, QPointF(40, 40), 36, kBlue);
    });
    icon("imsg-send.png", [](QPainter &p) {
        // Sent icons have their tail and arrow pointing right, received ones point left. Blue is
        // used for iMessage, green for SMS.
        bubble(p, kBlue, true);
        arrow(p, QPointF(16, 27), QPointF(46, 27), Qt::white, 5);
    });
    icon("imsg-rec.png", [](QPainter &p) {
        bubble(p, kBlue.lighter(130), false);
        arrow(p, QPointF(48, 27), QPointF(18, 27), Qt::white, 5);
    });
    icon("icon_sms-sent.png", [](QPainter &p) {
        bubble(p, kGreen, true);
        arrow(p, QPointF(16, 27), QPointF(46, 27), Qt::white, 5);
    });
    icon("icon_sms-receive.png", [](QPainter &p) {
        bubble(p, kGreen.lighter(130), false);
        arrow(p, QPointF(48, 27), QPointF(18, 27), Qt::white, 5);
    });
}

void drawBanner()
{
    QImage image(420, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The bubble is drawn at 0.8 scale, offset by (4, 2). The transform is reset before the text,
    // which is laid out in plain pixels.
    p.translate(4, 2);
    p.scale(0.8, 0.8);
    bubble(p, kBlue, false);
    p.resetTransform();
    // Qt substitutes another family when this one is not installed, so the banner may look
    // different from one machine to another.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kDarkBlue);
    // The text box starts at x 64, clear of the scaled bubble, whose right edge lies near x 52.
    p.drawText(QRectF(64, 0, 356, 56), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Corvelstane Chat Rescue"));
    p.end();
    save(image, "banner.png");
}

void drawBackground(const QString &name, QSize size, const QColor &top)
{
    // RGB32 without alpha, since the result is a JPEG. The gradient fills every pixel, so no
    // uninitialised memory is written.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, Qt::white);
    p.fillRect(image.rect(), gradient);
    p.end();
    // Written as JPEG at quality 90.
    save(image, name, 90);
}

} // namespace

int main(int argc, char **argv)
{
    // Exit code 2 is for wrong usage, 1 for any picture that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawpictures <output folder>\n");
        return 2;
    }
    // The offscreen platform is set before QGuiApplication is made, so the tool runs without a
    // display. The application object is still needed for fonts and text painting.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_outDir = QString::fromLocal8Bit(argv[1]);
    // If the folder cannot be made, every save fails and each failure is reported.
    QDir().mkpath(g_outDir);
    drawIcons();
    drawBanner();
    drawBackground("main_bg.jpg", QSize(1600, 110), QColor(0xC6, 0xE3, 0xF0));
    drawBackground("sub_bg.jpg", QSize(600, 60), QColor(0xD4, 0xEA, 0xF4));
    return g_failed ? 1 : 0;
}

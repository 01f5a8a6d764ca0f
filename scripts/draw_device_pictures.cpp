// Draws the two pictures of the backup-settings warnings into the folder
// given as argv[1] (resources/device): where iCloud backup is turned off on
// the phone, and the encryption option of the backup settings.
// Build and run once by hand:
//   g++ -fPIC -o /tmp/draw draw_device_pictures.cpp $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/draw resources/device
#include <cmath>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

// The pill's corner radius is half its height. The knob is inset 2 pixels, so a 44×24 switch gets
// a 20-pixel knob at left+2 when off, or at right−22 when on.
static void drawSwitch(QPainter &p, QRectF r, bool on)
{
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(76, 217, 100) : QColor(229, 229, 234));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(Qt::white);
    const qreal d = r.height() - 4;
    p.drawEllipse(QRectF(on ? r.right() - d - 2 : r.left() + 2, r.top() + 2, d, d));
}

// dir is the unit vector along the line. The head's tip is at `to`, and its base sits 14 pixels
// back with corners 8 pixels either side.
static void drawArrow(QPainter &p, QPointF from, QPointF to)
{
    p.setPen(QPen(QColor(220, 40, 40), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const QPointF dir = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF side(-dir.y(), dir.x());
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(to - dir * 14 + side * 8);
    head.lineTo(to - dir * 14 - side * 8);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 40, 40));
    p.drawPath(head);
}

// Two phone screens: Settings > iCloud, then Backup with the switch off.
static QImage cloudBackupPicture()
{
    QImage image(520, 300, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QStringList left = {"Settings", "General", "iCloud", "Mail", "Messages"};
    const QStringList right = {"iCloud", "Photos", "Backup", "iCloud Backup"};
    // The two phones are 210 pixels wide and drawn 270 pixels apart, at x 20 and x 290.
    for (int screen = 0; screen < 2; ++screen) {
        const QRectF phone(20 + screen * 270, 10, 210, 280);
        p.setPen(QPen(QColor(40, 40, 40), 6));
        p.setBrush(QColor(239, 239, 244));
        p.drawRoundedRect(phone, 22, 22);
        const QStringList &rows = screen == 0 ? left : right;
        QFont title = p.font();
        title.setPixelSize(15);
        title.setBold(true);
        p.setFont(title);
        p.setPen(Qt::black);
        // The first entry of each list is the screen's title. The rest become rows.
        p.drawText(QRectF(phone.left(), phone.top() + 14, phone.width(), 24), Qt::AlignCenter, rows[0]);
        QFont body = title;
        body.setBold(false);
        p.setFont(body);
        for (int i = 1; i < rows.size(); ++i) {
            // Row i starts 20 + 44·i below the phone's top, so the first row is at y 84 and rows
            // are 36 high with an 8-pixel gap.
            const QRectF row(phone.left() + 12, phone.top() + 20 + i * 44, phone.width() - 24, 36);
            // These two rows are tinted red: the entry to open on the first screen and the backup
            // switch row on the second.
            const bool marked = (screen == 0 && i == 2) || (screen == 1 && i == 3);
            p.setPen(Qt::NoPen);
            p.setBrush(marked ? QColor(255, 236, 236) : Qt::white);
            p.drawRoundedRect(row, 6, 6);
            p.setPen(Qt::black);
            p.drawText(row.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, rows[i]);
            if (screen == 1 && i == 3)
                drawSwitch(p, QRectF(row.right() - 52, row.top() + 6, 44, 24), false);
        }
    }
    // The arrow crosses the gap between the phones, from the first one's right edge to the second
    // one's left edge.
    drawArrow(p, QPointF(225, 130), QPointF(285, 130));
    return image;
}

// The backup settings: "Encrypt iPhone backup" with its box, marked.
static QImage encryptionPicture()
{
    QImage image(520, 220, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(30, 40), "Backups");
    font.setBold(false);
    p.setFont(font);
    p.drawText(QPointF(60, 80), "Automatically Back Up");
    p.drawText(QPointF(60, 112), "This computer");
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.setBrush(Qt::white);
    // An outer ring with a filled inner dot, drawn as a selected option.
    p.drawEllipse(QRectF(36, 98, 16, 16));
    p.setBrush(QColor(40, 120, 220));
    p.drawEllipse(QRectF(40, 102, 8, 8));
    p.setBrush(Qt::white);
    // A box with a two-stroke check mark drawn as ticked.
    p.drawRect(QRectF(60, 140, 18, 18));
    p.setPen(QPen(QColor(40, 120, 220), 3));
    p.drawLine(QPointF(63, 149), QPointF(68, 155));
    p.drawLine(QPointF(68, 155), QPointF(76, 142));
    p.setPen(Qt::black);
    p.drawText(QPointF(88, 155), "Encrypt iPhone backup");
    p.setPen(QPen(QColor(220, 40, 40), 4));
    p.setBrush(Qt::NoBrush);
    // The red ring is drawn last, over the option's box and label.
    p.drawEllipse(QRectF(44, 126, 290, 46));
    return image;
}

int main(int argc, char **argv)
{
    // The application object must exist before any QPainter draws text.
    QGuiApplication app(argc, argv);
    // The exit code is 2 for a wrong argument count and 1 when a save fails. The second picture is
    // written only if the first saved.
    if (argc != 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool ok = cloudBackupPicture().save(out.filePath("close_icloudbk.jpg"), "JPG", 85)
        && encryptionPicture().save(out.filePath("close_itunesbkenc.jpg"), "JPG", 85);
    return ok ? 0 : 1;
}

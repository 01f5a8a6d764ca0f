#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "messagepainter.h"
#include "msgidentifiers.h"
#include "phonefoldermessages.h"
#include "renderfixture.h"
#include "testenv.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>
#include <QXmlStreamReader>

namespace {

// The text of a PDF, pages separated by form feeds (poppler's pdftotext).
QString pdfText(const QString &path)
{
    QProcess p;
    p.start("pdftotext", {"-layout", path, "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct PaintResult
{
    bool begun = false;
    int pages = 0;
    QRect body;
    QVector<int> yBefore; // the painter's y before each message
    int yAfter = 0; // after the last one
};

// Paints the messages into a PDF in a thread of its own, as the export does.
PaintResult paintPdf(const QString &path, const MsgMessageList &messages)
{
    PaintResult result;
    QThread *thread = QThread::create([&] {
        QPrinter printer(QPrinter::ScreenResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
        MessagePainter painter;
        result.begun = painter.begin(&printer);
        for (const _MsgMessage *m : messages) {
            result.yBefore << painter.y();
            painter.printMessage(m);
        }
        result.yAfter = painter.y();
        result.pages = painter.pageNumber();
        result.body = painter.body();
        painter.end();
    });
    thread->start();
    thread->wait();
    delete thread;
    return result;
}

// The distinct pictures of emoji width (32 pixels) that a PDF embeds (poppler's pdfimages).
int emojiPictureCount(const QString &path)
{
    QProcess p;
    p.start("pdfimages", {"-list", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    // Columns: page num type width height color comp bpc enc interp object ID ...
    QSet<QString> objects;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() > 11 && f[2] == "image" && f[3] == "32")
            objects.insert(f[10] + ' ' + f[11]);
    }
    return objects.size();
}

// What a PDF page shows where, in points from the page's top left
// (poppler's pdftohtml): the bubble frames, each the union of its frame
// pieces; the emoji pictures (the 32-pixel images), each with the frame
// drawn last before it; and the text lines that hold "[EMOJI]". Frame
// pieces are never 32 pixels wide.
struct PdfPage
{
    QRectF page;
    QVector<QRectF> frames;
    QVector<QRectF> emoji;
    QVector<int> emojiFrame; // index into frames, -1 when none came before
    QVector<QRectF> emojiTexts;
};

QVector<PdfPage> pdfPages(const QString &path, const QString &scratch)
{
    QVector<PdfPage> pages;
    QDir().mkpath(scratch);
    QProcess p;
    p.start("pdftohtml", {"-xml", "-zoom", "1", "-stdout", path, scratch + "/img"});
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return pages;
    // A frame starts with its top-left piece; the other pieces follow it.
    const QString bubbles = QCoreApplication::applicationDirPath() + "/bubble/";
    const QSet<QPair<int, int>> topLefts = [&] {
        QSet<QPair<int, int>> sizes;
        for (const char *name : {"bb1_01.png", "bb2_01.png"}) {
            const QSize size = QImage(bubbles + name).size();
            sizes.insert({size.width(), size.height()});
        }
        return sizes;
    }();
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QRectF box(a.value("left").toDouble(), a.value("top").toDouble(), a.value("width").toDouble(),
            a.value("height").toDouble());
        if (xml.name() == QLatin1String("page")) {
            pages.append(PdfPage());
            pages.last().page = box;
        } else if (xml.name() == QLatin1String("image") && !pages.isEmpty()) {
            PdfPage &page = pages.last();
            const QSize size = QImageReader(a.value("src").toString()).size();
            if (size.width() == 32) {
                page.emoji << box;
                page.emojiFrame << page.frames.size() - 1;
            } else if (topLefts.contains({size.width(), size.height()}) || page.frames.isEmpty()) {
                page.frames << box;
            } else {
                page.frames.last() |= box;
            }
        } else if (xml.name() == QLatin1String("text") && !pages.isEmpty()) {
            if (xml.readElementText(QXmlStreamReader::IncludeChildElements).contains("[EMOJI]"))
                pages.last().emojiTexts << box;
        }
    }
    return pages;
}

// Whether inner lies inside outer, give or take the whole points that
// pdftohtml rounds to.
bool inside(const QRectF &inner, const QRectF &outer)
{
    return outer.adjusted(-1.5, -1.5, 1.5, 1.5).contains(inner);
}

QString boxText(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A word of a PDF's text layer and where it lies on its page (0-based).
struct PdfWord
{
    QString text;
    QRectF box;
    int page;
};

// The words of a PDF with their boxes (poppler's pdftotext -bbox).
QList<PdfWord> pdfWords(const QString &path)
{
    QProcess p;
    p.start("pdftotext", {"-bbox", path, "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QList<PdfWord> words;
    int page = -1;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page"))
            ++page;
        if (xml.name() != QLatin1String("word"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QRectF box(QPointF(a.value("xMin").toDouble(), a.value("yMin").toDouble()),
            QPointF(a.value("xMax").toDouble(), a.value("yMax").toDouble()));
        words << PdfWord{xml.readElementText(), box, page};
    }
    return words;
}

// The words of one page in lines, top to bottom: words whose middles lie
// within half a word's height of each other share a line.
QList<QList<PdfWord>> pdfLines(const QList<PdfWord> &words, int page)
{
    QList<PdfWord> onPage;
    for (const PdfWord &w : words) {
        if (w.page == page)
            onPage << w;
    }
    std::stable_sort(onPage.begin(), onPage.end(),
        [](const PdfWord &a, const PdfWord &b) { return a.box.center().y() < b.box.center().y(); });
    QList<QList<PdfWord>> lines;
    for (const PdfWord &w : onPage) {
        if (lines.isEmpty() || w.box.center().y() - lines.last().first().box.center().y() > w.box.height() / 2)
            lines.append(QList<PdfWord>());
        lines.last() << w;
    }
    return lines;
}

// A text as the text layer gives it back, for comparing: compatibility forms
// (the PDF names Arabic letters by their shaped forms) folded, only letters,
// marks and digits. A reader of the text layer cannot tell on which side of
// a Latin word the punctuation it touches belongs ("London،" and
// "،London" look alike), and does not keep direction marks and joiners.
QString comparable(const QString &text)
{
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_KC)) {
        if (c.isLetterOrNumber() || c.isMark())
            out += c;
    }
    return out;
}

bool hasMarks(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isMark(); });
}

} // namespace

class TestMessagePainter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bubbleSizes_data();
    void bubbleSizes();
    void pageBreaks();
    void dateLineGoesWithItsBubble_data();
    void dateLineGoesWithItsBubble();
    void pageFilledExactly_data();
    void pageFilledExactly();
    void longTextKeepsEveryLine();
    void unwritablePdf();
    void emojiArePictures_data();
    void emojiArePictures();
    void everyEmojiInsideItsBubble_data();
    void everyEmojiInsideItsBubble();
    void framePicturesShared_data();
    void framePicturesShared();
    void textLayerGivesBackCjk_data();
    void textLayerGivesBackCjk();
    void rightToLeftParagraphs();
    void rightToLeftLongTexts_data();
    void rightToLeftLongTexts();

private:
    TestHome m_home;
    QTemporaryDir m_dir;
};

void TestMessagePainter::initTestCase()
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is missing");
}

void TestMessagePainter::bubbleSizes_data()
{
    QTest::addColumn<QSize>("picture"); // empty: a text bubble
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("atLeast");
    QTest::addColumn<QSize>("exactly"); // empty: not fixed

    QTest::newRow("picture 100x80") << QSize(100, 80) << "" << QSize() << QSize(150, 110);
    QTest::newRow("tiny picture: minimum canvas") << QSize(4, 4) << "" << QSize() << QSize(90, 52);
    QTest::newRow("one word") << QSize() << "Hi" << QSize(90, 52) << QSize();
    QTest::newRow("long text wraps within the width") << QSize() << QString("word ").repeated(80) << QSize(90, 80) << QSize();
}

void TestMessagePainter::bubbleSizes()
{
    QFETCH(QSize, picture);
    QFETCH(QString, text);
    QFETCH(QSize, atLeast);
    QFETCH(QSize, exactly);

    QImage bubble;
    if (picture.isValid()) {
        QImage p(picture, QImage::Format_RGB32);
        p.fill(Qt::red);
        bubble = makeImageBubble(p, true);
        // Stretched to width x (height + 10) at (20, 10) on the sent side.
        QCOMPARE(bubble.pixelColor(20 + picture.width() / 2, 10 + picture.height() / 2), QColor(Qt::red));
    } else {
        bubble = makeTextBubble(text, 400, false);
        QVERIFY(bubble.width() <= 400);
    }
    if (exactly.isValid())
        QCOMPARE(bubble.size(), exactly);
    else
        QVERIFY2(bubble.width() >= atLeast.width() && bubble.height() >= atLeast.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(bubble.width()).arg(bubble.height())));
    QVERIFY(makeImageBubble(QImage(), false).isNull());
}

void TestMessagePainter::pageBreaks()
{
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= 40; ++i)
        list << b.message(chat, i, sampleDate + 120 * i, QStringLiteral("message %1").arg(i), i % 2 ? anne : nullptr);
    const QString path = m_dir.filePath("pages.pdf");
    const PaintResult r = paintPdf(path, list);
    QVERIFY(r.begun);
    QVERIFY2(r.pages >= 2, "forty dated bubbles do not fit one page");
    // The body comes from the printer: A4 less 20 points on each side.
    QVERIFY(r.body.left() == 20 && r.body.top() == 20 && r.body.width() > 300 && r.body.height() > 500);

    const QStringList pages = pdfText(path).split('\f', Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), r.pages);
    for (int i = 0; i < pages.size(); ++i)
        QVERIFY2(pages[i].trimmed().endsWith(QString::number(i + 1)), qPrintable(pages[i]));
    const QString all = pages.join('\n');
    for (int i = 1; i <= 40; ++i)
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("message %1(?!\\d)").arg(i))), qPrintable(QString::number(i)));
}

void TestMessagePainter::dateLineGoesWithItsBubble_data()
{
    QTest::addColumn<bool>("group"); // a received text under its sender's name
    QTest::addColumn<bool>("picture"); // a picture, not a text

    QTest::newRow("a sent text") << false << false;
    QTest::newRow("a received text of a group, under its sender's name") << true << false;
    QTest::newRow("a picture") << false << true;
}

// A message whose date line fits at the bottom of a page but whose bubble
// does not: the date line goes to the next page with its bubble, and no page
// ends with a date line.
void TestMessagePainter::dateLineGoesWithItsBubble()
{
    QFETCH(bool, group);
    QFETCH(bool, picture);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgChat *chat = group ? b.chat(1, "team", {anne, bob}) : b.chat(1, "+15550100", {anne});
    // An hour after the others: a date line of its own.
    const int datedAt = sampleDate + 3600;
    _MsgMessage *dated = b.message(chat, 1000, datedAt, picture ? QString() : QStringLiteral("the dated one"),
        group ? anne : nullptr);
    if (picture)
        b.attachment(dated, 1, "image/jpeg", m_dir.filePath("missing.jpg")); // the placeholder picture

    // What the dated message takes on an empty page, its gap after the bubble left out.
    const PaintResult alone = paintPdf(m_dir.filePath("alone.pdf"), {dated});
    QVERIFY(alone.begun);
    const int needed = alone.yAfter - alone.yBefore.first() - 10;
    const QString dateText = messageDateText(datedAt);

    // Texts of one to three lines and one-line texts within the minute after
    // them: find how many of these leave room for the date line at the bottom
    // of a page and not for its bubble.
    MsgMessageList list;
    for (int lines = 1; lines <= 3 && list.isEmpty(); ++lines) {
        MsgMessageList fillers{b.message(chat, 10 * lines, sampleDate, QStringLiteral("first\nline").repeated(lines), nullptr)};
        for (int i = 1; i <= 60; ++i)
            fillers << b.message(chat, 10 * lines + i * 100, sampleDate + i, QStringLiteral("filler %1").arg(i), nullptr);
        const PaintResult r = paintPdf(m_dir.filePath("fillers.pdf"), fillers);
        for (int n = 1; n < fillers.size() && list.isEmpty(); ++n) {
            const int left = r.body.bottom() + 1 - r.yBefore.at(n);
            if (left >= 24 && left < needed)
                list = fillers.mid(0, n) << dated;
        }
    }
    QVERIFY2(!list.isEmpty(), "room for a date line and not for its bubble");

    const QString path = m_dir.filePath("dated.pdf");
    const PaintResult r = paintPdf(path, list);
    const QStringList pages = pdfText(path).split('\f', Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), r.pages);
    QVERIFY(r.pages >= 2);
    for (int i = 0; i < pages.size() - 1; ++i)
        QVERIFY2(!pages.at(i).simplified().contains(dateText), qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(pages.at(i))));
    const QString last = pages.last().simplified();
    QVERIFY2(last.contains(dateText), qPrintable(last));
    if (group)
        QVERIFY(last.contains(QLatin1String("Anne")));
    if (!picture)
        QVERIFY(last.contains(QLatin1String("the dated one")));
}

void TestMessagePainter::pageFilledExactly_data()
{
    QTest::addColumn<QString>("last"); // text, label (a received text of a group), picture or dated (its own date line)
    QTest::addColumn<int>("left"); // pixels between the last bubble and the bottom of the body
    QTest::addColumn<bool>("next"); // a message with a date line of its own follows

    QTest::newRow("a sent text ends at the bottom") << "text" << 0 << false;
    QTest::newRow("a sent text ends in the gap above the bottom") << "text" << 9 << false;
    QTest::newRow("a received text under its sender's name") << "label" << 0 << false;
    QTest::newRow("a picture ends at the bottom") << "picture" << 0 << false;
    QTest::newRow("a picture ends in the gap above the bottom") << "picture" << 9 << false;
    QTest::newRow("a text under its own date line") << "dated" << 0 << false;
    QTest::newRow("then a dated message: its date line starts the next page") << "text" << 0 << true;
    QTest::newRow("then a dated message whose date line alone fits at the bottom") << "text" << 40 << true;
}

// A conversation whose last bubble ends at the bottom of a page, or in the
// gap a bubble leaves below it: no page holds only its number. The page is
// filled by measuring: a picture of chosen height at the top, one-line texts
// within the minute, then the last message.
void TestMessagePainter::pageFilledExactly()
{
    QFETCH(QString, last);
    QFETCH(int, left);
    QFETCH(bool, next);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgChat *chat = b.chat(1, "team", {anne, bob});
    // Pictures 120 pixels wide are their own thumbnails: their bubbles are
    // their height + 30 high (at least 52).
    auto picture = [&](qint64 rowid, int date, int height) {
        const QString path = m_dir.filePath(QStringLiteral("filler-%1.png").arg(height));
        QImage image(120, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        if (!QFileInfo::exists(path))
            image.save(path);
        _MsgMessage *m = b.message(chat, rowid, date, QString(), nullptr);
        b.attachment(m, rowid, "image/png", path);
        return m;
    };
    MsgMessageList fillers;
    for (int i = 1; i <= 40; ++i)
        fillers << b.message(chat, 100 + i, sampleDate + i, QStringLiteral("row %1").arg(i), nullptr);
    _MsgMessage *lastMessage = last == "picture" ? picture(1000, sampleDate + 50, 40)
        : b.message(chat, 1000, last == "dated" ? sampleDate + 3600 : sampleDate + 50, QStringLiteral("the last one"),
            last == "label" ? anne : nullptr);
    const int nextDate = sampleDate + 7200;

    // Where each filler starts below a picture 60 high, and what the last
    // message takes below it, its gap left out.
    const int probeHeight = 60;
    _MsgMessage *probe = picture(1, sampleDate, probeHeight);
    const PaintResult filled = paintPdf(m_dir.filePath("probe.pdf"), MsgMessageList{probe} + fillers);
    const PaintResult alone = paintPdf(m_dir.filePath("probe-last.pdf"), {probe, lastMessage});
    QVERIFY(filled.begun && alone.begun);
    const int needed = alone.yAfter - alone.yBefore.at(1) - 10;
    const int target = filled.body.bottom() + 1 - left; // where the last bubble is to end

    // The number of fillers and the picture's height (22 to 120: bubbles
    // 52 to 150 high, more than a filler's step) that end it there.
    int count = -1, height = 0;
    for (int k = 0; k < fillers.size() && count < 0; ++k) {
        if (filled.yBefore.at(k + 1) < filled.yBefore.at(k))
            break; // past the first page
        const int h = probeHeight + target - needed - filled.yBefore.at(k + 1);
        if (h >= 22 && h <= 120) {
            count = k;
            height = h;
        }
    }
    QVERIFY2(count >= 0, "a picture height that fills the page");
    MsgMessageList list{picture(2, sampleDate, height)};
    list += fillers.mid(0, count);
    list << lastMessage;
    if (next)
        list << b.message(chat, 2000, nextDate, QStringLiteral("the next one"), nullptr);

    const QString path = m_dir.filePath("exact.pdf");
    const PaintResult r = paintPdf(path, list);
    QVERIFY(r.begun);
    QCOMPARE(r.yBefore.at(count + 1) + needed, target);
    QCOMPARE(r.pages, next ? 2 : 1);
    const QStringList pages = pdfText(path).split('\f', Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), r.pages);
    const QVector<PdfPage> shown = pdfPages(path, m_dir.filePath("exact-pages"));
    QCOMPARE(shown.size(), r.pages);
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(!shown.at(i).frames.isEmpty(), qPrintable(QStringLiteral("page %1 has no bubble: %2").arg(i + 1).arg(pages.value(i))));
    QVERIFY2(pages.first().contains(QStringLiteral("row %1").arg(count)), qPrintable(pages.first()));
    if (last != "picture")
        QVERIFY(pages.first().contains(QStringLiteral("the last one")));
    if (next) {
        QVERIFY(!pages.first().contains(messageDateText(nextDate)));
        QVERIFY(pages.last().contains(messageDateText(nextDate)) && pages.last().contains("the next one"));
    }
}

void TestMessagePainter::longTextKeepsEveryLine()
{
    QStringList lines;
    for (int i = 1; i <= 150; ++i)
        lines << QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0'));
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, lines.join('\n'), nullptr);

    const QString path = m_dir.filePath("long.pdf");
    const PaintResult r = paintPdf(path, {m});
    QVERIFY2(r.pages >= 3, qPrintable(QString::number(r.pages)));
    const QString text = pdfText(path);
    for (const QString &line : lines)
        QVERIFY2(text.contains(line), qPrintable(line));
}

void TestMessagePainter::unwritablePdf()
{
    const PaintResult r = paintPdf(m_dir.filePath("no-such-folder/x.pdf"), {});
    QVERIFY(!r.begun);
}

void TestMessagePainter::emojiArePictures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title"); // of a renaming system item, when not empty
    QTest::addColumn<int>("pictures");

    const QString face = QString::fromUtf8("\xF0\x9F\x98\x84");
    QTest::newRow("one emoji") << "good " + face + " morning" << QString() << 1;
    QTest::newRow("thumb with a skin tone is one picture")
        << QString::fromUtf8("ok \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD then") << QString() << 1;
    QTest::newRow("flag and keycap")
        << QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 and #\xEF\xB8\x8F\xE2\x83\xA3") << QString() << 2;
    QTest::newRow("the same emoji many times is embedded once") << (face + " x ").repeated(30) << QString() << 1;
    QTest::newRow("emoji in a renamed conversation's title") << QString() << "team " + face << 1;
}

// Emoji are drawn as the bubbles show them, as pictures, never as a word;
// the words around them stay text.
void TestMessagePainter::emojiArePictures()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(int, pictures);
    if (QStandardPaths::findExecutable("pdfimages").isEmpty())
        QSKIP("pdfimages (poppler-utils) is missing");
    QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/1F604.png"),
        "the emoji pictures are drawn at build time from fonts-noto-color-emoji");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *m = nullptr;
    if (title.isEmpty()) {
        m = b.message(chat, 1, sampleDate, text, anne);
    } else {
        m = b.systemItem(chat, 1, sampleDate, 2, anne);
        m->editTraits().group_title = title;
    }
    const QString path = m_dir.filePath(QStringLiteral("emoji-%1.pdf").arg(QTest::currentDataTag()));
    QVERIFY(paintPdf(path, {m}).begun);

    const QString shown = pdfText(path);
    QVERIFY2(!shown.contains("[EMOJI]"), qPrintable(shown));
    const QString words = title.isEmpty() ? text : title;
    for (const QString &word : words.split(' ', Qt::SkipEmptyParts)) {
        if (std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x2000; }))
            QVERIFY2(shown.contains(word), qPrintable(word + " in " + shown));
    }
    QCOMPARE(emojiPictureCount(path), pictures);
}

void TestMessagePainter::everyEmojiInsideItsBubble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("texts"); // "[EMOJI]" where no picture can be had
    QTest::addColumn<int>("minPages");

    const auto repeated = [](const char *emoji, int times) { return QString::fromUtf8(emoji).repeated(times); };
    // The most used emoji past U+1F8FF and the symbols of the basic
    // multilingual plane that the colour font draws.
    QTest::newRow("laughing after a word") << QString::fromUtf8("lol 🤣🤣") << false << 2 << 0 << 1;
    QTest::newRow("thinking") << QString::fromUtf8("hmm 🤔") << true << 1 << 0 << 1;
    QTest::newRow("sparkles around a word") << QString::fromUtf8("✨ done ✨") << false << 2 << 0 << 1;
    QTest::newRow("mixed with words and older emoji")
        << QString::fromUtf8("good 😄 morning, see you at 8 🥰🤗🥺 ok? 🤷 🥳 ☕ ⚽ ❤️") << true << 9 << 0 << 1;
    QTest::newRow("between Arabic words") << QString::fromUtf8("مبروك 👏👏 يا صديقي 🥳") << false << 3 << 0 << 1;
    QTest::newRow("sequences") << QString::fromUtf8("👨‍👩‍👧 🇫🇷 👍🏽 🤷🏽‍♀️ #️⃣") << false << 5 << 0 << 1;
    // An emoji newer than the colour font: no picture can be had.
    QTest::newRow("emoji newer than the font") << QString::fromUtf8("so tired 🫩 today") << false << 0 << 1 << 1;
    QTest::newRow("applause after a sentence")
        << "Congratulations on the new job " + repeated("👏", 20) << false << 20 << 0 << 1;
    QTest::newRow("a row of 40") << repeated("😂", 40) << true << 40 << 0 << 1;
    QTest::newRow("a row of 40 without pictures before") << repeated("🤣", 40) << false << 40 << 0 << 1;
    QTest::newRow("a row of 3,000 over several pages") << repeated("😂", 3000) << true << 3000 << 0 << 2;
}

// Every emoji of a message is in the PDF once, as a picture inside the frame
// of its bubble or, where no picture can be had, as the text "[EMOJI]"
// inside a bubble; nothing lies off the page, and the words stay text.
void TestMessagePainter::everyEmojiInsideItsBubble()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);
    QFETCH(int, pictures);
    QFETCH(int, texts);
    QFETCH(int, minPages);
    if (QStandardPaths::findExecutable("pdftohtml").isEmpty())
        QSKIP("pdftohtml (poppler-utils) is missing");
    QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/1F923.png"),
        "the emoji pictures are drawn at build time from fonts-noto-color-emoji and unicode-data");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *m = b.message(chat, 1, sampleDate, text, sent ? nullptr : anne);
    const QString name = QStringLiteral("inside-%1").arg(QTest::currentDataTag()).replace(' ', '-').replace(',', '-');
    const QString path = m_dir.filePath(name + ".pdf");
    const PaintResult r = paintPdf(path, {m});
    QVERIFY(r.begun);
    QVERIFY2(r.pages >= minPages, qPrintable(QString::number(r.pages)));

    const QVector<PdfPage> pages = pdfPages(path, m_dir.filePath(name));
    QCOMPARE(pages.size(), r.pages);
    int shownPictures = 0;
    for (int n = 0; n < pages.size(); ++n) {
        const PdfPage &page = pages[n];
        for (int i = 0; i < page.emoji.size(); ++i) {
            const QRectF &box = page.emoji[i];
            const int frame = page.emojiFrame[i];
            QVERIFY2(frame >= 0 && inside(box, page.frames[frame]),
                qPrintable(QStringLiteral("picture %1 of page %2 at %3 outside its bubble %4")
                               .arg(i)
                               .arg(n + 1)
                               .arg(boxText(box), frame >= 0 ? boxText(page.frames[frame]) : QString("(none)"))));
            QVERIFY2(inside(box, page.page), qPrintable(QStringLiteral("picture %1 off page %2").arg(i).arg(n + 1)));
        }
        for (const QRectF &box : page.emojiTexts) {
            QVERIFY2(std::any_of(page.frames.begin(), page.frames.end(), [&](const QRectF &f) { return inside(box, f); }),
                qPrintable(QStringLiteral("[EMOJI] on page %1 at %2 outside every bubble").arg(n + 1).arg(boxText(box))));
        }
        shownPictures += page.emoji.size();
    }
    const QString shown = pdfText(path);
    QCOMPARE(shownPictures, pictures);
    QCOMPARE(shown.count("[EMOJI]"), texts);
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        // Latin words: the text layer gives Arabic back in presentation forms.
        if (std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x0250; }))
            QVERIFY2(shown.contains(word), qPrintable(word + " in " + shown));
    }
}

void TestMessagePainter::framePicturesShared_data()
{
    QTest::addColumn<int>("wordsEvery"); // words added per message, cycling
    QTest::addColumn<int>("maxBytesPerMessage");

    // Every width and height of bubble differs from its neighbours'.
    QTest::newRow("short texts of both sides") << 7 << 600;
    QTest::newRow("texts wrapping over several lines") << 60 << 1000;
}

void TestMessagePainter::framePicturesShared()
{
    QFETCH(int, wordsEvery);
    QFETCH(int, maxBytesPerMessage);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    const int count = 300;
    for (int i = 1; i <= count; ++i) {
        const QString text = QStringLiteral("note %1 ").arg(i) + QStringLiteral("word ").repeated(i % wordsEvery);
        list << b.message(chat, i, sampleDate + 30 * i, text, i % 3 ? anne : nullptr);
    }
    const QString path = m_dir.filePath(QStringLiteral("shared-%1.pdf").arg(wordsEvery));
    QVERIFY(paintPdf(path, list).begun);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Image dictionaries are stored uncompressed, so they can be counted:
    // nine frame pieces per side, each with its alpha mask, however many
    // bubbles there are.
    const int images = bytes.count("/Subtype /Image");
    QVERIFY2(images <= 2 * 2 * 9, qPrintable(QString::number(images)));
    QVERIFY2(bytes.size() / count <= maxBytesPerMessage, qPrintable(QString::number(bytes.size() / count)));
    const QString text = pdfText(path);
    for (int i = 1; i <= count; i += 37)
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("note %1(?!\\d)").arg(i))), qPrintable(QString::number(i)));
}

void TestMessagePainter::textLayerGivesBackCjk_data()
{
    QTest::addColumn<QStringList>("texts");

    // Each ideograph here shares its glyph in the CJK fonts with a radical
    // (人 U+2F08, 山 U+2F2D, 手 U+2F3F, 用 U+2F64, 网 U+2F79, 行 U+2F8F, 见 U+2EC5,
    // 力 U+2F12), another ideograph (胶 U+3B35) or a compatibility ideograph
    // (不 U+F967); ～ and 〈 share theirs with 〜 and U+2329.
    QTest::newRow("Chinese conversation") << QStringList{
        QString::fromUtf8("今天下午我们去爬山吧，山上人不多。"),
        QString::fromUtf8("好的，我用手机查一下网上的天气预报。"),
        QString::fromUtf8("行，明天见！胶水在抽屉里，不用买新的～"),
        QString::fromUtf8("〈通知〉周五晚上七点老地方见，大家出力。"),
    };
    QTest::newRow("Japanese conversation") << QStringList{
        QString::fromUtf8("明日、山へ行く人は手を挙げてください。"),
        QString::fromUtf8("見に行きます！"),
    };
    // The look-alikes themselves come back as they are too.
    QTest::newRow("radicals and compatibility ideographs") << QStringList{
        QString::fromUtf8("部首：⼈ ⼭ ⼿ ⽤ ⽹ ⾏ ⻅"),
        QString::fromUtf8("兼容：\xEF\xA5\xA7 〜 〈"),
    };
}

// The PDF's text layer gives back every character the page shows: copying
// and searching a Chinese message finds it.
void TestMessagePainter::textLayerGivesBackCjk()
{
    QFETCH(QStringList, texts);
    QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/fonts/text-cjk.ttc"),
        "the CJK font of the PDF is derived at build time from fonts-noto-cjk with python3-fonttools");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+8613800138000", QString::fromUtf8("王芳"));
    _MsgChat *chat = b.chat(1, "+8613800138000", {anne});
    MsgMessageList list;
    for (int i = 0; i < texts.size(); ++i)
        list << b.message(chat, i + 1, sampleDate + i, texts[i], i % 2 ? nullptr : anne);
    const QString path = m_dir.filePath(QStringLiteral("cjk-%1.pdf").arg(QTest::currentDataTag()).replace(' ', '-'));
    const PaintResult r = paintPdf(path, list);
    QVERIFY(r.begun);
    QCOMPARE(r.pages, 1);

    // White space aside, the page holds the date line, the texts in order
    // and the page number, and nothing else.
    const auto squeezed = [](const QString &text) {
        QString out;
        for (const QChar c : text) {
            if (!c.isSpace())
                out += c;
        }
        return out;
    };
    const QString expected = squeezed(messageDateText(sampleDate) + texts.join(QString()) + QStringLiteral("1"));
    const QString shown = squeezed(pdfText(path));
    QVERIFY2(shown == expected, qPrintable(QStringLiteral("\n shown:    %1\n expected: %2").arg(shown, expected)));
}

// A phone's texts in Arabic, Hebrew and Persian, some with Latin words and
// digits, beside left-to-right ones, each painted alone: every bubble reads
// in the direction of its text's first strong character, its lines aligned
// on that side and its text inside the bubble's frame, and the text layer
// gives the text back in reading order, runs of Latin words and digits whole.
void TestMessagePainter::rightToLeftParagraphs()
{
    QTemporaryDir source;
    QVERIFY(source.isValid());
    Ios6Fixture::createRightToLeftPhone(source.path());
    MsgDataPtr data;
    const MsgMessageList list = phoneFolderMessages(source.path(), data);
    const QList<Ios6Fixture::RightToLeftText> texts = Ios6Fixture::rightToLeftTexts();
    QCOMPARE(list.size(), texts.size());

    const qreal slack = 1; // points: a line's glyphs are placed to a fraction of a pixel
    // A space that ends a line keeps its room at the line's trailing side.
    const qreal spaceSlack = 5;
    QStringList faults;
    QHash<bool, qreal> textEdge; // per side: received texts begin, sent texts end, at one x
    for (int i = 0; i < texts.size(); ++i) {
        const Ios6Fixture::RightToLeftText &text = texts.at(i);
        _MsgMessage *m = list.at(i);
        const auto fault = [&](const QString &what) { faults << QStringLiteral("%1: %2").arg(text.name, what); };
        const QString path = m_dir.filePath(QStringLiteral("rtl-%1.pdf").arg(i + 1));
        const PaintResult r = paintPdf(path, {m});
        QVERIFY(r.begun);
        QCOMPARE(r.pages, 1);

        // The bubble's lines: all but the date line above and the page number below.
        QList<QList<PdfWord>> lines = pdfLines(pdfWords(path), 0);
        QVERIFY2(lines.size() >= 3, qPrintable(text.name));
        lines.removeFirst();
        lines.removeLast();
        QList<qreal> lefts, rights;
        for (const QList<PdfWord> &line : lines) {
            qreal left = line.first().box.left(), right = line.first().box.right();
            for (const PdfWord &w : line) {
                left = qMin(left, w.box.left());
                right = qMax(right, w.box.right());
            }
            lefts << left;
            rights << right;
        }
        // The first word in reading order starts the first line on its side.
        // The text layer holds right-to-left words a letter each.
        const QString firstWord = comparable(m->plainText().section(QLatin1Char(' '), 0, 0));
        QList<PdfWord> first = lines.first();
        std::stable_sort(first.begin(), first.end(), [&text](const PdfWord &a, const PdfWord &b) {
            return text.rightToLeft ? a.box.center().x() > b.box.center().x() : a.box.center().x() < b.box.center().x();
        });
        QString fromEdge;
        for (const PdfWord &w : first)
            fromEdge += w.text;
        const QString shownFirst = comparable(fromEdge).left(firstWord.size());
        if (shownFirst != firstWord)
            fault(QStringLiteral("the first line starts with \"%1\", the text with \"%2\"").arg(shownFirst, firstWord));
        // Every line begins at the bubble's text edge on that side.
        const QList<qreal> &starts = text.rightToLeft ? rights : lefts;
        for (int l = 1; l < starts.size(); ++l) {
            if (qAbs(starts.at(l) - starts.first()) > slack)
                fault(QStringLiteral("line %1 starts at %2, the first at %3").arg(l + 1).arg(starts.at(l)).arg(starts.first()));
        }
        if (text.characters >= 300 && lines.size() < 3)
            fault(QStringLiteral("%1 lines").arg(lines.size()));
        // A received bubble lies at the body's left, a sent one at its right,
        // so their texts begin (received) or end (sent) at one x whatever
        // their direction.
        const qreal edge = text.sent ? *std::max_element(rights.begin(), rights.end())
                                     : *std::min_element(lefts.begin(), lefts.end());
        if (!textEdge.contains(text.sent))
            textEdge.insert(text.sent, edge);
        else if (qAbs(edge - textEdge.value(text.sent)) > spaceSlack)
            fault(QStringLiteral("the text's edge lies at %1, other bubbles' of that side at %2")
                      .arg(edge).arg(textEdge.value(text.sent)));

        // The text layer in reading order: the date, the text, the page
        // number. Poppler reads the lines of pointed Hebrew by the boxes of
        // their points, left to right, however they are placed.
        const QString shown = comparable(pdfText(path));
        const QString expected = comparable(messageDateText(m->date) + m->plainText() + QStringLiteral("1"));
        if (shown != expected && !hasMarks(m->plainText()))
            fault(QStringLiteral("the text layer reads\n %1\n expected\n %2").arg(shown, expected));
        // Each run of Latin letters and digits ("14A", "Dubai") is found
        // whole, not torn nor glued to the letters beside it.
        const QString layer = pdfText(path).normalized(QString::NormalizationForm_KC);
        static const QRegularExpression latinRun(QStringLiteral("[A-Za-z0-9]+"));
        for (auto run = latinRun.globalMatch(m->plainText()); run.hasNext();) {
            const QString word = run.next().captured();
            const QRegularExpression whole(
                QStringLiteral("(?<![\\p{L}\\p{N}\\p{M}])%1(?![\\p{L}\\p{N}\\p{M}])").arg(word));
            if (!layer.contains(whole))
                fault(QStringLiteral("\"%1\" is not found whole in the text layer").arg(word));
        }
    }
    for (const QString &fault : faults)
        qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, the first: %2").arg(faults.size()).arg(faults.value(0))));
}

void TestMessagePainter::rightToLeftLongTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pages");

    const QString sentence = QString::fromUtf8("مرحبا يا أحمد، كيف حالك اليوم؟ أتمنى أن تكون بخير. سأراك غدا في المكتب. ");
    // Tabs are measured and drawn apart from the usual layout.
    QTest::newRow("Arabic with a tab") << QString(sentence.repeated(6)).replace(QString::fromUtf8(" يا "), "\t") << 1;
    // The first part fills the first page under its date line.
    QTest::newRow("Arabic taller than a page, continued") << sentence.repeated(80) << 2;
}

// Texts that take the other roads through the painter read right to left
// too: on every page each line of the bubble starts at its right edge.
void TestMessagePainter::rightToLeftLongTexts()
{
    QFETCH(QString, text);
    QFETCH(int, pages);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+966501234567", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+966501234567", {anne}), 1, sampleDate, text, anne);
    const QString path = m_dir.filePath(QStringLiteral("rtl-long-%1.pdf").arg(pages));
    const PaintResult r = paintPdf(path, {m});
    QVERIFY(r.begun);
    QCOMPARE(r.pages, pages);

    const QList<PdfWord> words = pdfWords(path);
    const QString firstWord = comparable(text.section(QLatin1Char(' '), 0, 0));
    bool firstLine = true;
    int bubblePages = 0;
    for (int page = 0; page < pages; ++page) {
        // All but the date line on the first page and the page number.
        QList<QList<PdfWord>> lines = pdfLines(words, page);
        if (page == 0)
            lines.removeFirst();
        lines.removeLast();
        if (lines.isEmpty())
            continue;
        ++bubblePages;
        QList<qreal> rights;
        for (const QList<PdfWord> &line : lines) {
            qreal right = line.first().box.right();
            for (const PdfWord &w : line)
                right = qMax(right, w.box.right());
            rights << right;
        }
        for (int l = 1; l < rights.size(); ++l)
            QVERIFY2(qAbs(rights.at(l) - rights.first()) <= 1,
                qPrintable(QStringLiteral("page %1, line %2 ends at %3, the first at %4")
                               .arg(page + 1).arg(l + 1).arg(rights.at(l)).arg(rights.first())));
        if (firstLine) {
            firstLine = false;
            QList<PdfWord> first = lines.first();
            std::stable_sort(first.begin(), first.end(),
                [](const PdfWord &a, const PdfWord &b) { return a.box.center().x() > b.box.center().x(); });
            QString fromRight;
            for (const PdfWord &w : first)
                fromRight += w.text;
            QCOMPARE(comparable(fromRight).left(firstWord.size()), firstWord);
        }
    }
    QVERIFY2(bubblePages >= (pages > 1 ? 2 : 1), qPrintable(QString::number(bubblePages)));
}

QTEST_MAIN(TestMessagePainter)
#include "tst_messagepainter.moc"

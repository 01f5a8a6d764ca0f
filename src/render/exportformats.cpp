#include "exportformats.h"

#include "attachmentpath.h"
#include "bubblemarkup.h"
#include "contactcard.h"
#include "datafolder.h"
#include "exporterror.h"
#include "exportoutputs.h"
#include "msgidentifiers.h"
#include "productinfo.h"
#include "safepath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegExp>
#include <QLocale>
#include <QUrl>

#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The PDF writer takes two new 10 MB buffers for every page it writes. With
// glibc's sliding thresholds they came from the heap, which was handed back
// to the system after each page: page faults and cross-processor cache
// flushes took most of the export's time. Fixed thresholds keep such buffers
// in the heap and freed heap for reuse; the process keeps at most 64 MB more.
void keepHeapForPageBuffers()
{
#if defined(__GLIBC__)
    static const bool done = mallopt(M_MMAP_THRESHOLD, 32 << 20) && mallopt(M_TRIM_THRESHOLD, 64 << 20)
        && mallopt(M_TOP_PAD, 64 << 20);
    Q_UNUSED(done);
#endif
}

QString stagedPath(const QString &target, ExportOutputs *outputs)
{
    return outputs ? outputs->stage(target) : target;
}

[[noreturn]] void throwFileError(const QFile &file, const QString &path)
{
    throw cannotWriteError(path, file.errorString());
}

// Whether the file ends with the end-of-file mark a PDF writer puts last.
bool endsAsWritten(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16 || !file.seek(file.size() - 16))
        return false;
    return file.read(16).contains("%%EOF");
}

QString filesLink(const QString &name)
{
    // Percent-encoded, so "#", "?", "%" and quotes stay part of the name.
    return QStringLiteral("files/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace

ExportTextFile::ExportTextFile(const QString &path, ExportOutputs *outputs)
    : m_target(path)
    , m_file(stagedPath(path, outputs))
{
}

void ExportTextFile::open()
{
    // No text mode: line feeds become CR LF below, on every platform alike.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwFileError(m_file, m_target);
    m_stream.setDevice(&m_file);
    m_stream.setCodec("UTF-8");
    m_stream.setGenerateByteOrderMark(false);
}

void ExportTextFile::write(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    m_stream << out;
}

void ExportTextFile::close()
{
    m_stream.flush();
    const bool ok = m_stream.status() == QTextStream::Ok && m_file.error() == QFileDevice::NoError && m_file.flush();
    // Read before close(), which clears it.
    const QString why = ok ? QString() : writeFailureText(m_file);
    m_file.close();
    if (!ok)
        throw cannotWriteError(m_target, why);
    if (m_file.error() != QFileDevice::NoError)
        throwFileError(m_file, m_target);
}

ExportMessagesTxt::ExportMessagesTxt(const QString &path, ExportOutputs *outputs)
    : m_file(path, outputs)
{
}

void ExportMessagesTxt::begin()
{
    m_file.open();
    m_file.writeLine(QStringLiteral("Date").leftJustified(30) + QStringLiteral("Flag").leftJustified(6)
        + QStringLiteral("Name").leftJustified(40) + QStringLiteral("Message"));
}

void ExportMessagesTxt::exportMessage(const _MsgMessage *msg)
{
    // The file is UTF-8: emoji are kept as the characters they are.
    QString text = msg->describe();
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The local time at its offset: the same text, without a zone read per date
    // (no locale's short format shows the zone's name).
    const QString date = QLocale::system().toString(appleTimeAtLocalOffset(msg->date), QLocale::ShortFormat);
    const QString flag = msg->item_type != 0 ? QString() : msg->is_from_me != 0 ? QStringLiteral("To") : QStringLiteral("From");
    const QString name = msg->chat ? msg->chat->displayName(false) : QStringLiteral("Unknown");
    m_file.writeLine(date.leftJustified(30) + flag.leftJustified(6) + name.leftJustified(40) + text);
}

void ExportMessagesTxt::end()
{
    m_file.close();
}

QString escapeCsvField(const QString &field)
{
    QString out;
    bool quote = false;
    for (const QChar c : field) {
        if (c == QLatin1Char('"')) {
            out += QLatin1String("\"\"");
            quote = true;
            continue;
        }
        // A bare CR ends a record for spreadsheets and CSV readers as a LF does.
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            quote = true;
        out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

ExportMessagesCsv::ExportMessagesCsv(const QString &path, ExportOutputs *outputs)
    : m_file(path, outputs)
{
}

void ExportMessagesCsv::begin()
{
    m_file.open();
    m_file.writeLine(QStringLiteral("date,send,person,number,content"));
}

void ExportMessagesCsv::exportMessage(const _MsgMessage *msg)
{
    QString person, number;
    if (msg->chat && msg->chat->isGroup()) {
        person = number = msg->chat->chat_identifier;
    } else if (msg->chat) {
        // Its one person, also where it lists nobody (one who left it).
        const QList<_MsgHandle *> people = msg->chat->people();
        if (const _MsgHandle *other = people.isEmpty() ? nullptr : people.first()) {
            person = other->_ct_name;
            number = other->id;
        }
    }
    const QString date = QLocale::c().toString(appleTimeAtLocalOffset(msg->date), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    m_file.writeLine(QStringLiteral("%1,%2,%3,%4,%5")
                         .arg(date, msg->is_from_me != 0 ? QStringLiteral("1") : QStringLiteral("0"), escapeCsvField(person),
                             escapeCsvField(number), escapeCsvField(msg->describe())));
}

void ExportMessagesCsv::end()
{
    m_file.close();
}

ExportMessagesHtml::ExportMessagesHtml(const QDir &outDir, const QString &fileName, ExportOutputs *outputs)
    : m_filesDir(outDir.absoluteFilePath(QStringLiteral("files")))
    , m_emojiDir(outDir.absoluteFilePath(QStringLiteral("emoji")))
    , m_outputs(outputs)
    , m_file(outDir.absoluteFilePath(fileName), outputs)
{
    if (m_outputs)
        m_outputs->makeFolder(m_filesDir.absolutePath());
    else
        QDir().mkpath(m_filesDir.absolutePath());
}

void ExportMessagesHtml::begin()
{
    m_file.open();
    m_file.writeLine(bubbleDocType());
    m_file.writeLine(bubbleHtmlStart());
    m_file.writeLine(QStringLiteral("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"));
    m_file.writeLine(QStringLiteral("<title>%1</title>").arg(productTitle().toHtmlEscaped()));
    m_file.writeLine(QStringLiteral("<link href=\"files/style.css\" type=\"text/css\" rel=\"stylesheet\"/></head><body>"));
}

QString ExportMessagesHtml::copyToFiles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return copyToFiles(file, path);
}

QString ExportMessagesHtml::copyToFiles(QFile &file, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // Only a regular file at the name makes the copy take the next one.
    if (m_outputs)
        m_outputs->checkFilePlace(m_filesDir.absoluteFilePath(fitFileName(name)));
    // Fitted after the "(n)" is in: a name near the limit would pass it.
    const QString target = uniqueFittedFilePath(m_filesDir.absoluteFilePath(name));
    QString why;
    const bool copied = m_outputs ? m_outputs->copyNewFile(file, target, &why) : copyToNewFile(file, target, &why);
    if (!copied && !why.isEmpty())
        m_leftOut.add(QStringLiteral("%1 (could not be read: %2)").arg(QDir::toNativeSeparators(path), why));
    return copied ? QFileInfo(target).fileName() : QString();
}

void ExportMessagesHtml::copyEmojiPictures(const QString &markup)
{
    // Only the pictures a page shows are copied: the whole set is over a
    // thousand files. The names come from our own emoji table.
    QRegExp tag(QStringLiteral("<img src=\"emoji/([0-9A-Za-z_-]+\\.png)\""));
    const QDir source(QCoreApplication::applicationDirPath() + QStringLiteral("/emoji"));
    for (int at = tag.indexIn(markup); at >= 0; at = tag.indexIn(markup, at + tag.matchedLength())) {
        const QString name = tag.cap(1);
        if (m_emojiSeen.contains(name))
            continue;
        m_emojiSeen.insert(name);
        const QString target = m_emojiDir.absoluteFilePath(name);
        if (!source.exists(name))
            continue;
        // The outputs leave an existing picture as it is and refuse anything
        // else at its name.
        if (m_outputs) {
            m_outputs->makeFolder(m_emojiDir.absolutePath());
            m_outputs->copyNewFile(source.absoluteFilePath(name), target);
        } else if (!QFileInfo::exists(target)) {
            QDir().mkpath(m_emojiDir.absolutePath());
            QFile::copy(source.absoluteFilePath(name), target);
        }
    }
}

void ExportMessagesHtml::exportMessage(const _MsgMessage *msg)
{
    // Each attachment's file is opened once, through the source's checks;
    // its copy, thumbnail, card and inline text all come from that open
    // file, whatever stands at its path since. Every attachment whose file
    // is read is copied, also one shown inline.
    QHash<const _MsgAttachment *, std::shared_ptr<QFile>> files;
    QHash<const _MsgAttachment *, QString> links;
    for (const _MsgAttachment *a : msg->sortedAttachments()) {
        auto file = std::make_shared<QFile>();
        QString refusal;
        if (!openAttachmentOrName(*file, *a, &refusal)) {
            if (!refusal.isEmpty())
                m_leftOut.add(refusal);
            continue;
        }
        files.insert(a, file);
        const QString name = copyToFiles(*file, a->localPath);
        if (!name.isEmpty())
            links.insert(a, filesLink(name));
    }
    BubbleFileRefs refs;
    refs.attachmentLink = [&links](const _MsgAttachment *a) { return links.value(a, QStringLiteral("#")); };
    refs.openFile = [&files](const _MsgAttachment *a) {
        std::shared_ptr<QFile> file = files.value(a);
        return file && file->seek(0) ? file : nullptr;
    };
    // Without a thumbnail (no file, or a format that cannot be read) the
    // placeholder copied with the frame pictures stands in.
    refs.imageSource = [this, &files](const _MsgAttachment *a) {
        const std::shared_ptr<QFile> file = files.value(a);
        const QString thumbnail = file ? a->thumbnailPath(*file) : QString();
        const QString name = QFileInfo(thumbnail).isFile() ? copyToFiles(thumbnail) : QString();
        return filesLink(name.isEmpty() ? QStringLiteral("empty_photo.jpg") : name);
    };
    refs.cardSource = [this](const QString &cardPath) {
        const QString name = copyToFiles(cardPath);
        return filesLink(name.isEmpty() ? QStringLiteral("empty_photo.jpg") : name);
    };
    const QString markup = bubbleMessageMarkup(msg, m_lastTime, refs);
    copyEmojiPictures(markup);
    m_file.writeLine(markup);
}

void ExportMessagesHtml::end()
{
    m_file.write(QStringLiteral("</body></html>"));
    m_file.close();
}

ExportMessagesPdf::ExportMessagesPdf(const QString &path, ExportOutputs *outputs, const PdfSizeLimits &limits)
    : m_target(path)
    , m_path(stagedPath(path, outputs))
    , m_limits(limits)
    , m_printer(QPrinter::ScreenResolution)
{
    // QPrinter does not tell why it cannot write; a probe open does.
    {
        QFile probe(m_path);
        if (!probe.open(QIODevice::WriteOnly))
            throwFileError(probe, path);
    }
    keepHeapForPageBuffers();
    m_printer.setPageSize(QPageSize(QPageSize::A4));
    m_printer.setOutputFormat(QPrinter::PdfFormat);
    m_printer.setOutputFileName(m_path);
    m_printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    if (!m_painter.begin(&m_printer))
        throw cannotWriteError(path, QStringLiteral("the PDF cannot be painted."));
}

void ExportMessagesPdf::begin()
{
}

void ExportMessagesPdf::exportMessage(const _MsgMessage *msg)
{
    m_painter.printMessage(msg);
}

void ExportMessagesPdf::end()
{
    // The writer does not report a failed write: a file that does not end
    // as every PDF it writes does was cut short.
    if (!m_painter.end() || !endsAsWritten(m_path)) {
        const QString why = writeProbeFailure(m_path);
        throw cannotWriteError(m_target, why.isEmpty() ? QStringLiteral("the PDF was cut short.") : why);
    }
    // The written file stays a temporary one that the failed run removes.
    const qint64 size = QFileInfo(m_path).size();
    if (size > m_limits.maxFileBytes)
        throw cannotWriteError(m_target, QStringLiteral("the PDF would be %1 bytes, larger than the %2 bytes PDF readers can open.")
                                             .arg(QString::number(size), QString::number(m_limits.maxFileBytes)));
}

bool ExportMessagesPdf::isFull() const
{
    // The writer's buffer and the page being painted are not counted yet;
    // nextPartBytes leaves room for them.
    return QFileInfo(m_path).size() >= m_limits.nextPartBytes;
}

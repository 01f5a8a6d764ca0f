#include "exportmessagesthread.h"

#include "datafolder.h"
#include "exporterror.h"
#include "exportformats.h"
#include "exportmessagesdb.h"
#include "exportoutputs.h"
#include "msgorder.h"
#include "progressform.h"
#include "safepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

enum Format : unsigned int { TextFormat = 0, CsvFormat = 1, PdfFormat = 2, HtmlFormat = 3, DatabaseFormat = 4 };

QString translated(const char *key)
{
    return QCoreApplication::translate("ExportMessagesThread", key);
}

// Key of a message's conversation; messages without chat share the empty key.
QString conversationKey(const _MsgMessage *m)
{
    return m->chat ? QStringLiteral("c:") + m->chat->chat_identifier.toCaseFolded() : QString();
}

struct Conversation
{
    QString key;
    int last = 0;
    MsgMessageList messages;
};

bool conversationLessThan(const Conversation &a, const Conversation &b)
{
    const bool aNone = a.key.isEmpty(), bNone = b.key.isEmpty();
    if (aNone != bNone)
        return aNone;
    if (a.last != b.last)
        return a.last < b.last;
    return a.key < b.key;
}

// A folder the pages need; without it every link of the run would be broken.
void makeOutputFolder(const QString &path, ExportOutputs &outputs)
{
    QString why;
    if (!outputs.makeFolder(path, &why))
        throw cannotWriteError(path, why);
}

// What stands at the chosen target, in words; a link says where it leads,
// since a link to a folder is a fine chosen folder.
QString targetKind(const QString &path)
{
    const QString kind = entryKind(path);
    if (kind != QLatin1String("a link"))
        return kind;
    const QString leadsTo = QFileInfo(path).canonicalFilePath();
    const QString leadsToKind = leadsTo.isEmpty() ? QString() : entryKind(leadsTo);
    return leadsToKind.isEmpty() ? QStringLiteral("a link that leads nowhere") : QStringLiteral("a link to %1").arg(leadsToKind);
}

// Copies the style sheet and the frame pictures beside the pages; existing
// files are left as they are. The pages copy the emoji pictures they show.
void copyAssets(const QDir &outDir, ExportOutputs &outputs)
{
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString files = outDir.absoluteFilePath(QStringLiteral("files"));
    // The pages' emoji pictures go below "emoji" later: anything but a
    // folder there is refused before anything is written.
    outputs.checkFolderPlace(outDir.absoluteFilePath(QStringLiteral("emoji")));
    makeOutputFolder(files, outputs);
    const QDir bubble(appDir.absoluteFilePath(QStringLiteral("bubble")));
    if (bubble.exists()) {
        for (const QString &name : bubble.entryList(QDir::Files, QDir::Unsorted))
            outputs.copyNewFile(bubble.absoluteFilePath(name), QDir(files).absoluteFilePath(name));
    }
}

// name, or "name(1).suffix", ... when this run used the name already.
// Room left in a page's file name for the "(n)" of a repeated name and the
// hidden staging name ".<name>.<run id>.partN" written before it (16 bytes
// more than the name with its eight-digit run id).
constexpr int kPageNameHeadroomBytes = 24;

QString unusedInRun(const QString &name, QSet<QString> &used)
{
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = name;
    for (int n = 1; used.contains(candidate.toCaseFolded()); ++n)
        candidate = QStringLiteral("%1(%2)").arg(base, QString::number(n)) + suffix;
    used.insert(candidate.toCaseFolded());
    return candidate;
}

// The attachment files a database export left out, with why, as the
// write-back names its own: ten named, the rest counted (the log names all).
constexpr int kMaxNamedFiles = 10;

QString attachmentsLeftOutText(const QStringList &files)
{
    QStringList lines;
    lines << translated("%1 attachment files were left out; their messages were written without them:")
                 .arg(files.size());
    for (int i = 0; i < files.size() && i < kMaxNamedFiles; ++i)
        lines << files.at(i).toHtmlEscaped();
    if (files.size() > kMaxNamedFiles)
        lines << translated("and %1 more; the log names them.").arg(files.size() - kMaxNamedFiles);
    return lines.join(QStringLiteral("<br/>"));
}

// The attachment files a page's exporter did not read or copy.
QStringList attachmentsLeftOutBy(const AbsFormatExport<_MsgMessage> *exporter)
{
    if (const auto *html = dynamic_cast<const ExportMessagesHtml *>(exporter))
        return html->attachmentsLeftOut();
    if (const auto *pdf = dynamic_cast<const ExportMessagesPdf *>(exporter))
        return pdf->attachmentsLeftOut();
    return QStringList();
}

} // namespace

void sortByConversation(MsgMessageList &messages)
{
    QList<Conversation> conversations;
    QHash<QString, int> indexOf;
    for (_MsgMessage *m : messages) {
        const QString key = conversationKey(m);
        auto it = indexOf.find(key);
        if (it == indexOf.end()) {
            it = indexOf.insert(key, conversations.size());
            conversations.append(Conversation{key, 0, {}});
        }
        Conversation &c = conversations[it.value()];
        if (m->chat)
            c.last = qMax(c.last, m->chat->_last);
        c.messages.append(m);
    }
    stableSort(conversations, conversationLessThan);
    messages.clear();
    for (Conversation &c : conversations) {
        stableSort(c.messages, messageLessThan);
        messages += c.messages;
    }
}

QString conversationFileBaseName(const _MsgMessage *m)
{
    if (!m->chat)
        return QStringLiteral("unknown-chat");
    return m->chat->isGroup() ? m->chat->chat_identifier : m->chat->displayName(true);
}

ExportMessagesThread::ExportMessagesThread(MsgMessageList messages, QString outPath, unsigned int format,
    ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_messages(messages)
    , m_outPath(outPath)
    , m_format(format)
    , m_progress(progress)
{
}

ExportMessagesThread::~ExportMessagesThread() = default;

void ExportMessagesThread::run()
{
    try {
        exportAll();
    } catch (const std::exception &e) {
        // The error box shows rich text; file names in the error are outside text.
        m_progress->postError(QString::fromUtf8(e.what()).toHtmlEscaped());
    } catch (...) {
        // The cancel: the form has closed already.
    }
}

void ExportMessagesThread::exportAll()
{
    m_progress->postUpdateProgress(translated("IDS_EXPORTING_MESSAGES_TO_FILE"), -1, QString());
    const int total = m_messages.size();
    const bool perConversation = m_format == PdfFormat || m_format == HtmlFormat;
    const QFileInfo target(m_outPath);
    // Checked before anything is written, so a wrong target removes nothing.
    if (m_format > DatabaseFormat)
        throw std::runtime_error("not support export format.");
    // The one file of the text formats is written only where nothing or a
    // regular file stands: a link (also one to a folder) is not followed.
    const QString standing = entryKind(m_outPath);
    if (m_format <= CsvFormat && !standing.isEmpty() && !isRegularFile(m_outPath))
        throw cannotWriteError(m_outPath, QStringLiteral("it is %1, not a file.").arg(standing));
    if (m_format >= PdfFormat && !standing.isEmpty() && !target.isDir())
        throw cannotWriteError(m_outPath, QStringLiteral("it is %1, not a folder.").arg(targetKind(m_outPath)));

    // Only files of the kind this run writes are put in place by a recovery.
    ExportTargets own;
    if (perConversation) {
        own.suffixes << (m_format == PdfFormat ? QStringLiteral(".pdf") : QStringLiteral(".html"));
    } else {
        own.names << target.fileName();
        if (!target.suffix().isEmpty())
            own.suffixes << QLatin1Char('.') + target.suffix();
    }
    const QString folder = m_format >= PdfFormat ? m_outPath : target.absolutePath();

    ExportOutputs outputs;
    std::shared_ptr<AbsFormatExport<_MsgMessage>> exporter;
    int skipped = 0;
    int present = 0; // in the database already, not written again
    QStringList attachmentsLeftOut;
    try {
        // The folder of every format is made here where missing (a new one
        // named in the file dialog), so that the run holds it throughout and
        // a failure names it rather than a file of the run's own inside.
        if (!QFileInfo::exists(folder))
            makeOutputFolder(folder, outputs);
        // One run at a time writes into a folder, held from here to the end.
        outputs.holdFolder(folder);
        // A run that was killed while writing into the same folder left its
        // temporaries, or a commit cut short: they go before this run writes.
        ExportOutputs::recoverFolder(folder, own);
        if (perConversation)
            sortByConversation(m_messages);
        else
            stableSort(m_messages, messageLessThan);
        // A recovered message is left out of the database when a live one
        // holds it: the live ones go first, so that each message is written
        // at its own step of the progress.
        if (m_format == DatabaseFormat)
            std::stable_partition(m_messages.begin(), m_messages.end(),
                                  [](const _MsgMessage *m) { return !m->isDeleted; });
        const QDir outDir(m_outPath);
        QSet<QString> usedNames;
        bool assetsCopied = false;
        const ExportMessagesDb *databaseExporter = nullptr;
        QString previousKey;
        QString baseName; // of the conversation's file
        int part = 0; // of the conversation's PDF, from 1
        ExportMessagesPdf *pdf = nullptr; // the exporter, when it writes a PDF
        int count = 0;
        for (const _MsgMessage *m : m_messages) {
            if (m_beforeMessage)
                m_beforeMessage(count + 1);
            if (m_progress->failed())
                throw -1;
            ++count;
            m_progress->postUpdateProgress(QString(), int(count * 100LL / total),
                translated("Messages: %1/%2").arg(QString::number(count), QString::number(total)));
            switch (m_format) {
            case TextFormat:
                if (!exporter) {
                    exporter = std::make_shared<ExportMessagesTxt>(m_outPath, &outputs);
                    exporter->begin();
                }
                break;
            case CsvFormat:
                if (!exporter) {
                    exporter = std::make_shared<ExportMessagesCsv>(m_outPath, &outputs);
                    exporter->begin();
                }
                break;
            case DatabaseFormat:
                if (!exporter) {
                    auto database = std::make_shared<ExportMessagesDb>(outDir, QString(), &outputs);
                    database->setLiveMessagesFirst(true);
                    database->begin();
                    databaseExporter = database.get();
                    exporter = database;
                }
                break;
            case PdfFormat:
            case HtmlFormat: {
                const bool newConversation = !exporter || conversationKey(m) != previousKey;
                // Past the size limit a conversation goes on in a next file,
                // so that no file grows too large for PDF readers.
                const bool nextPart = !newConversation && pdf && pdf->isFull();
                if (newConversation || nextPart) {
                    if (m_format == HtmlFormat && !assetsCopied) {
                        copyAssets(outDir, outputs);
                        assetsCopied = true;
                    }
                    if (exporter) {
                        pdf = nullptr;
                        exporter->end();
                        attachmentsLeftOut += attachmentsLeftOutBy(exporter.get());
                        exporter.reset();
                    }
                    if (newConversation) {
                        previousKey = conversationKey(m);
                        baseName = conversationFileBaseName(m);
                        part = 1;
                    } else {
                        ++part;
                    }
                    const QString suffix = m_format == PdfFormat ? QStringLiteral(".pdf") : QStringLiteral(".html");
                    QString name = part == 1 ? baseName : QStringLiteral("%1 part %2").arg(baseName, QString::number(part));
                    name += suffix;
                    if (m->chat)
                        name = sanitizeFileName(name);
                    // A phone's chat name may be longer than a file name may be.
                    name = unusedInRun(fitFileName(name, kMaxFileNameBytes - kPageNameHeadroomBytes), usedNames);
                    if (m_format == PdfFormat) {
                        auto file = std::make_shared<ExportMessagesPdf>(outDir.absoluteFilePath(name), &outputs, m_pdfLimits);
                        pdf = file.get();
                        exporter = file;
                    } else {
                        exporter = std::make_shared<ExportMessagesHtml>(outDir, name, &outputs);
                    }
                    exporter->begin();
                }
                break;
            }
            default:
                throw std::runtime_error("not support export format.");
            }
            exporter->exportMessage(m);
        }
        if (exporter) {
            exporter->end();
            attachmentsLeftOut += attachmentsLeftOutBy(exporter.get());
            // Conversations may share a file.
            attachmentsLeftOut.removeDuplicates();
        }
        int written = count; // every message, but into a database
        if (databaseExporter) {
            skipped = databaseExporter->skippedSystemItems();
            present = databaseExporter->alreadyPresent();
            written = databaseExporter->writtenMessages();
            attachmentsLeftOut = databaseExporter->attachmentsLeftOut();
        }
        exporter.reset();
        outputs.commit();
        // The count says what was written; what a rule left out is named apart.
        QString done = translated("IDS_SUC_EXPORT_%1_MMS").arg(written);
        if (present > 0)
            done += QStringLiteral("<br/>") + translated("IDS_EXPORT_%1_ALREADY_IN_DATABASE").arg(present);
        if (skipped > 0)
            done += QStringLiteral("<br/>") + translated("IDS_EXPORT_SKIPPED_%1_SYSTEM_ITEMS").arg(skipped);
        if (!attachmentsLeftOut.isEmpty())
            done += QStringLiteral("<br/><br/>") + attachmentsLeftOutText(attachmentsLeftOut);
        m_progress->postSucceed(done);
    } catch (...) {
        // Nothing of the output may still be open when it is removed.
        exporter.reset();
        outputs.rollback();
        throw;
    }
}

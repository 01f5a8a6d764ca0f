#pragma once

#include "leftoutfiles.h"
#include "messagepainter.h"
#include "msgrecords.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>

class ExportOutputs;

// One output of an export: begin() opens it and writes its head,
// exportMessage() writes one message, end() writes the tail and closes it.
// Each is used by one thread; failures throw std::runtime_error with a text a
// person can read.
template <typename Record>
class AbsFormatExport
{
public:
    virtual ~AbsFormatExport() = default;
    virtual void begin() = 0;
    virtual void exportMessage(const Record *msg) = 0;
    virtual void end() = 0;
};

// A text file written as UTF-8 without byte-order mark, every line feed stored
// as CR LF. With outputs set, the file is written under a temporary name that
// the run renames over the target at its end; errors name the target.
class ExportTextFile
{
public:
    ExportTextFile(const QString &path, ExportOutputs *outputs);
    void open();
    // Writes text with each line feed as CR LF.
    void write(const QString &text);
    void writeLine(const QString &text) { write(text + QLatin1Char('\n')); }
    // Flushes and closes; throws when anything failed to reach the file.
    void close();

private:
    QString m_target; // the file named in errors
    QFile m_file; // the target, or its temporary with outputs set
    QTextStream m_stream;
};

// Fixed-width columns: Date (30), Flag (6), Name (40), Message.
class ExportMessagesTxt : public AbsFormatExport<_MsgMessage>
{
public:
    explicit ExportMessagesTxt(const QString &path, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;

private:
    ExportTextFile m_file;
};

// Columns date, send, person, number, content.
class ExportMessagesCsv : public AbsFormatExport<_MsgMessage>
{
public:
    explicit ExportMessagesCsv(const QString &path, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;

private:
    ExportTextFile m_file;
};

// A CSV field: quotes doubled, the whole field quoted when it holds a quote,
// a comma, a line feed or a carriage return.
QString escapeCsvField(const QString &field);

// One XHTML page of chat bubbles; attachments, thumbnails and contact cards
// are copied into the "files" folder beside it and linked by relative names,
// the emoji pictures it shows into "emoji". A picture without a thumbnail
// shows "files/empty_photo.jpg", which the export copies with the frames.
class ExportMessagesHtml : public AbsFormatExport<_MsgMessage>
{
public:
    ExportMessagesHtml(const QDir &outDir, const QString &fileName, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;

    // Copies the file into "files" under a free name and returns that name;
    // empty when the copy failed.
    QString copyToFiles(const QString &path);
    // The same from a file open for reading, under the file name of `path`.
    QString copyToFiles(QFile &file, const QString &path);
    // The attachment files of a source that were not read (a link that leads
    // out of its folder or nowhere, a pipe) or not copied, as "name (why)",
    // each once. Their bubbles are written without them.
    QStringList attachmentsLeftOut() const { return m_leftOut.files(); }

private:
    // Copies the emoji pictures that markup shows and "emoji" lacks.
    void copyEmojiPictures(const QString &markup);
    qint64 m_lastTime = 0;
    QDir m_filesDir;
    QDir m_emojiDir;
    QSet<QString> m_emojiSeen;
    ExportOutputs *m_outputs;
    ExportTextFile m_file;
    LeftOutFiles m_leftOut{"ExportMessagesHtml"};
};

// File sizes at which PDF output stops. The writer stores cross-reference
// offsets as 32-bit signed numbers, so a file past 2 GiB - 1 holds negative
// ones that readers must rebuild or refuse. Tests lower both.
struct PdfSizeLimits
{
    // A conversation whose file has reached this goes on in a next file. The
    // gap to maxFileBytes takes the page still being painted, the fonts and
    // the cross-reference table, all written after the check.
    qint64 nextPartBytes = qint64(1792) << 20;
    // A file larger than this is refused, not delivered.
    qint64 maxFileBytes = (qint64(1) << 31) - 1;
};

// One PDF of chat bubbles, painted from construction on.
class ExportMessagesPdf : public AbsFormatExport<_MsgMessage>
{
public:
    explicit ExportMessagesPdf(
        const QString &path, ExportOutputs *outputs = nullptr, const PdfSizeLimits &limits = PdfSizeLimits());
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    // Throws when the file could not be written or passed maxFileBytes.
    void end() override;
    // Whether the file has reached nextPartBytes, so that the next message
    // belongs in a next file.
    bool isFull() const;
    // The attachment files whose pictures or texts were not read, as
    // MessagePainter::attachmentsLeftOut() names them.
    QStringList attachmentsLeftOut() const { return m_painter.attachmentsLeftOut(); }

private:
    QString m_target; // the file named in errors
    QString m_path; // the file painted into, a temporary one with outputs set
    PdfSizeLimits m_limits;
    QPrinter m_printer;
    MessagePainter m_painter;
};

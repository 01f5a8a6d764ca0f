// Deleted-message recovery benchmark.
//
//   recovery_bench [--shape NAME]... [--schema 5|6] [--messages N] [--chats N] [--page-size N] [--seed N]
//                  [--share S]... [--extras] [--keep FOLDER] [--rounds N]
//       generates an sms.db of each shape (default: all of them, then the extra runs), deletes each
//       share of its messages (secure_delete off), runs the recovery and the merge, and prints what
//       came back against what was deleted, with the time beside SQLite's own full read of the same
//       file (every row of every table stepped through the wrapper, best of three). A deleted row
//       survives when its whole text is still in the file; its record is whole when every value
//       the converter reads still stands there as written (recall-w counts those). Shapes: ios6,
//       ios6-later, ios6-recent, ios5 (upgraded column order), ios5-zeroed (0 in the SMS rows'
//       integer iMessage columns), ios5-phone (the phone's own column order, zeroed). --schema 5|6
//       picks ios5 or ios6. Default shares: 1/3 (frees no page) and 0.9 (frees pages and leaves
//       copies of live rows behind). The extra runs: ios5-phone at 0.9 with secure_delete on, and
//       ios6 at 0.9 with 64 KiB pages whose free pages then hold a repeated two-byte pattern; each
//       gives its time per MB against the same shape's normal run. --keep copies each generated
//       file, as the recovery reads it, into the folder (for profiling with --db), with the
//       surviving texts that did not come back and the damaged or invented rows stored. The
//       recovery and the merge run --rounds times (default 3), each from an empty recovery
//       database; the times are those of the fastest round, as SQLite's read is the best of three.
//   recovery_bench --db <sms.db> [--mcc CODE] [--rounds N]
//       copies an existing sms.db (with its -wal and -shm) into a source folder, recovers, and
//       prints each stored message as one JSON object per line, then what the readers found live,
//       then the counts.
//   recovery_bench --set-number N
//       stores N recovered messages of one second, each with its own text and address, in a new
//       recovery database, loads them as the merge does, and gives them all one number as the
//       set-number dialog does (one transaction); prints the seconds that took.
//
// The data folder lives in a temporary folder; nothing of the user's is touched.

#include "absiosmessagedb.h"
#include "countrylibdb.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "processsignals.h"
#include "recoveryfixture.h"
#include "sqlite3file.h"
#include "sqlite_qt.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

const QStringList allShapes{"ios6", "ios6-later", "ios6-recent", "ios5", "ios5-zeroed", "ios5-phone"};

struct Args
{
    QStringList shapes;
    bool extras = false;
    int messages = 10000;
    int chats = 50;
    int pageSize = 4096;
    quint32 seed = 7;
    QList<double> shares;
    QString db;
    QString mcc;
    QString keep;
    int rounds = 3;
    int setNumber = 0;
};

struct Recovery
{
    MsgDataPtr data;
    QList<RecycledMessage> stored;
    double recoverSeconds = 0;
    double mergeSeconds = 0;
};

// One generated run: its shape and what to do to the file.
struct Run
{
    QString shape;
    double share = 0;
    int pageSize = 4096;
    bool secureDelete = false;
    bool pattern = false;
    QString label() const
    {
        QString text = shape;
        if (secureDelete)
            text += " secure_delete";
        if (pattern)
            text += QString(" pattern %1K").arg(pageSize / 1024);
        return text;
    }
};

// What a run measured, for the summary table.
struct Figures
{
    QString label;
    double share = 0;
    double megabytes = 0;
    int deleted = 0;
    int surviving = 0;
    int correctSurviving = 0;
    int whole = 0;
    int correctWhole = 0;
    int invented = 0;
    int damaged = 0;
    int liveStored = 0;
    int liveShown = 0;
    double recoverSeconds = 0;
    double mergeSeconds = 0;
    double sqliteSeconds = 0;
    double recall() const { return surviving ? 100.0 * correctSurviving / surviving : 100.0; }
    double wholeRecall() const { return whole ? 100.0 * correctWhole / whole : 100.0; }
    double ratio() const { return (recoverSeconds + mergeSeconds) / qMax(sqliteSeconds, 1e-9); }
    double secondsPerMB() const { return (recoverSeconds + mergeSeconds) / qMax(megabytes, 1e-9); }
};

void usage()
{
    std::fprintf(stderr, "usage: recovery_bench [--shape NAME]... [--schema 5|6] [--messages N] [--chats N] "
                         "[--page-size N] [--seed N] [--share S]... [--extras] [--keep FOLDER] [--rounds N]\n"
                         "       recovery_bench --db <sms.db> [--mcc CODE] [--rounds N]\n"
                         "       recovery_bench --set-number N\n");
}

bool parse(const QStringList &arguments, Args &args)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        if (name == "--extras") {
            args.extras = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return false;
        const QString value = arguments.at(++i);
        bool ok = true;
        if (name == "--shape" && allShapes.contains(value))
            args.shapes.append(value);
        else if (name == "--schema" && (value == "5" || value == "6"))
            args.shapes.append("ios" + value);
        else if (name == "--messages")
            args.messages = value.toInt(&ok);
        else if (name == "--chats")
            args.chats = value.toInt(&ok);
        else if (name == "--page-size")
            args.pageSize = value.toInt(&ok);
        else if (name == "--seed")
            args.seed = value.toUInt(&ok);
        else if (name == "--share")
            args.shares.append(value.toDouble(&ok));
        else if (name == "--db")
            args.db = value;
        else if (name == "--mcc")
            args.mcc = value;
        else if (name == "--keep")
            args.keep = value;
        else if (name == "--set-number") {
            args.setNumber = value.toInt(&ok);
            ok = ok && args.setNumber >= 1;
        } else if (name == "--rounds") {
            args.rounds = value.toInt(&ok);
            ok = ok && args.rounds >= 1;
        }
        else
            return false;
        if (!ok)
            return false;
    }
    if (args.shapes.isEmpty()) {
        args.shapes = allShapes;
        args.extras = true;
    }
    if (args.shares.isEmpty())
        args.shares = {1.0 / 3.0, 0.9};
    return true;
}

RecoveryFixture::Options shapeOptions(const QString &shape)
{
    RecoveryFixture::Options options;
    options.schema = shape.startsWith("ios5") ? 5 : 6;
    options.laterColumns = shape == "ios6-later" || shape == "ios6-recent";
    options.recentColumns = shape == "ios6-recent";
    options.zeroedIMessageColumns = shape == "ios5-zeroed" || shape == "ios5-phone";
    options.phoneOrder = shape == "ios5-phone";
    return options;
}

// The reader's whole road for one source: live chats, recovery, merge; with
// readLive, then also the live messages, as the reader adds them.
Recovery recover(const QString &folder, const QString &mcc, bool readLive = false)
{
    Recovery result;
    const QString path = RecoveryFixture::dbPath(folder);
    const int version = AbsIOSMessageDb::schemaVersion(path);
    QElapsedTimer timer;
    timer.start();
    if (version == 6) {
        IOS6MessageDb db(QDir(folder), mcc, false);
        db.chats(result.data);
        db.loadDeletedHandles(nullptr);
        db.loadDeletedMessages(result.data->chatList(), nullptr);
        result.recoverSeconds = timer.nsecsElapsed() / 1e9;
        timer.restart();
        db.recycledMessages(result.data);
        result.mergeSeconds = timer.nsecsElapsed() / 1e9;
        result.stored = db.recycleDb()->loadMessages();
        if (readLive)
            db.messages(result.data, 0);
    } else {
        IOS5MessageDb db(QDir(folder), mcc);
        db.chats(result.data);
        db.loadDeletedMessages(nullptr);
        result.recoverSeconds = timer.nsecsElapsed() / 1e9;
        timer.restart();
        db.recycledMessages(result.data);
        result.mergeSeconds = timer.nsecsElapsed() / 1e9;
        result.stored = db.recycleDb()->loadMessages();
        if (readLive)
            db.messages(result.data, 0);
    }
    return result;
}

// The road `rounds` times, each from an empty recovery database: the
// records of the last round with the times of the fastest.
Recovery recoverRounds(const QString &folder, const QString &mcc, int rounds, bool readLive = false)
{
    Recovery result;
    double bestRecover = 0, bestMerge = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString recyclePath = QDir(folder).absoluteFilePath("recycle.db");
        QFile::remove(recyclePath);
        QFile::remove(recyclePath + "-journal");
        result = recover(folder, mcc, readLive);
        if (round == 0 || result.recoverSeconds + result.mergeSeconds < bestRecover + bestMerge) {
            bestRecover = result.recoverSeconds;
            bestMerge = result.mergeSeconds;
        }
    }
    result.recoverSeconds = bestRecover;
    result.mergeSeconds = bestMerge;
    return result;
}

// SQLite's own full read of the file: every row of every table stepped
// through the wrapper, each value touched; the best of three.
double sqliteReadSeconds(const QString &path)
{
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        Sqlite3DB db;
        db.openThrow(path, 1);
        QStringList tables;
        {
            Sqlite3Cursor cursor = db.queryThrow("select name from sqlite_master where type='table'");
            while (cursor.moveNext())
                tables.append(cursor.getText("name"));
        }
        qint64 touched = 0;
        for (const QString &table : tables) {
            Sqlite3Cursor cursor = db.queryThrow("select * from " + Sqlite3Sql::quoteIdentifier(table));
            while (cursor.moveNext()) {
                const Sqlite3Row row = cursor.getRow();
                for (const QString &column : row.columns())
                    touched += row.value(column).toByteArray().size();
            }
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (touched == -1)
            std::printf(" "); // keeps the reads alive
        if (round == 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// Where each generated text could stand: every one starts with its own
// number between '#' signs, so one pass finds them all.
QHash<QByteArray, QList<int>> textStarts(const QByteArray &bytes)
{
    QHash<QByteArray, QList<int>> starts;
    for (int i = bytes.indexOf('#'); i >= 0 && i < bytes.size(); i = bytes.indexOf('#', i + 1)) {
        int end = i + 1;
        while (end < bytes.size() && end - i <= 8 && bytes.at(end) >= '0' && bytes.at(end) <= '9')
            ++end;
        if (end < bytes.size() && bytes.at(end) == '#' && end - i >= 6)
            starts[bytes.mid(i, end - i + 1)].append(i);
    }
    return starts;
}

// The texts that stand whole in the file.
QSet<QString> survivingTexts(const QByteArray &bytes, const QList<RecoveryFixture::Message> &messages)
{
    const QHash<QByteArray, QList<int>> starts = textStarts(bytes);
    QSet<QString> found;
    for (const RecoveryFixture::Message &m : messages) {
        const QByteArray text = m.text.toUtf8();
        const QByteArray key = text.left(text.indexOf('#', 1) + 1);
        for (const int at : starts.value(key)) {
            if (bytes.mid(at, text.size()) == text) {
                found.insert(m.text);
                break;
            }
        }
    }
    return found;
}

// A message's record as the generator left it: the bytes from its column 1
// serial type to the end of the last value the converter reads (of an iOS 6
// table every column but message_source and later ones), and where its text
// starts among them. A freeblock header takes at most the cell's first four
// bytes, all before column 1's serial type.
struct RecordBytes
{
    QByteArray bytes;
    int textAt = 0;
};

QHash<qint64, RecordBytes> recordBytes(const QString &path, int schema)
{
    QHash<qint64, RecordBytes> records;
    Sqlite3DB db;
    db.openThrow(path, 1);
    QStringList columns;
    int rootPage = 0;
    {
        Sqlite3Cursor cursor = db.queryThrow("pragma table_info(message)");
        while (cursor.moveNext())
            columns.append(cursor.getText("name"));
        Sqlite3Cursor root = db.queryThrow("select rootpage from sqlite_master where type='table' and name='message'");
        if (root.moveNext())
            rootPage = root.getInt("rootpage");
    }
    const int textColumn = columns.indexOf("text");
    const int lastRead = schema == 6 ? qMin(int(columns.size()), 50) - 1 : int(columns.size()) - 1;
    Sqlite3File file(path);
    file.open();
    for (const SqlitePage &leaf : file.collectLeafPages(file.readPage(rootPage))) {
        for (const qint64 cell : leaf.cells) {
            const SqliteCell parsed = file.parseCell(leaf, cell);
            const QByteArray payload = file.cellPayload(parsed);
            const ByteView view(payload);
            qint64 headerSize = 0;
            const int sizeLength = view.readVarint(0, headerSize);
            qint64 pos = sizeLength;
            qint64 content = headerSize;
            qint64 textAt = -1;
            qint64 end = headerSize;
            for (int column = 0; column < columns.size() && pos < headerSize; ++column) {
                qint64 type = 0;
                pos += view.readVarint(pos, type);
                if (column == textColumn)
                    textAt = content;
                content += ByteView::serialContentSize(quint64(type));
                if (column <= lastRead)
                    end = content;
            }
            const int from = sizeLength + 1; // after column 0's serial type
            records.insert(parsed.rowId, {payload.mid(from, int(end) - from), int(textAt) - from});
        }
    }
    return records;
}

// The texts of deleted messages whose records still stand whole in the file.
QSet<QString> wholeRecords(const QByteArray &bytes, const QList<RecoveryFixture::Message> &messages,
                           const QHash<qint64, RecordBytes> &records)
{
    const QHash<QByteArray, QList<int>> starts = textStarts(bytes);
    QSet<QString> found;
    for (const RecoveryFixture::Message &m : messages) {
        const auto record = records.constFind(m.rowid);
        if (!m.deleted || record == records.constEnd())
            continue;
        const QByteArray text = m.text.toUtf8();
        for (const int at : starts.value(text.left(text.indexOf('#', 1) + 1))) {
            const int from = at - record->textAt;
            if (from >= 0 && bytes.mid(from, record->bytes.size()) == record->bytes) {
                found.insert(m.text);
                break;
            }
        }
    }
    return found;
}

// The values the generator wrote, as the converters give them back: iOS 6
// rows have read and delivery dates 5 and 2 seconds after the date, iOS 5
// SMS rows the date itself in both.
bool storedAsGenerated(const RecycledMessage &s, const RecoveryFixture::Message &m, int schema, const QString &handle)
{
    if (s.date != m.date || s.handle != handle || s.is_from_me != (m.fromMe ? 1 : 0))
        return false;
    if (schema == 5)
        return s.date_read == m.date && s.date_delivered == m.date;
    return s.guid == m.guid && s.date_read == (m.fromMe ? 0 : m.date + 5) &&
           s.date_delivered == (m.fromMe ? m.date + 2 : 0);
}

Figures generatedRun(const Args &args, const Run &run)
{
    QTemporaryDir sourceDir;
    const QString folder = sourceDir.path();
    const QString path = RecoveryFixture::dbPath(folder);
    RecoveryFixture::Options options = shapeOptions(run.shape);
    options.messages = args.messages;
    options.chats = args.chats;
    options.pageSize = run.pageSize;
    options.seed = args.seed;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    const QHash<qint64, RecordBytes> records = recordBytes(path, options.schema);
    const int deleted = RecoveryFixture::deleteShare(path, messages, run.share, args.seed + 1, run.secureDelete);
    if (run.pattern)
        RecoveryFixture::patternFreePages(path, QByteArray::fromHex("817f"));
    if (!args.keep.isEmpty()) {
        const QString copy = QString("%1/%2-%3.db").arg(args.keep, run.label().replace(' ', '-'),
                                                        QString::number(int(run.share * 100)));
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            std::fprintf(stderr, "recovery_bench: cannot write %s\n", qUtf8Printable(copy));
    }

    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();

    // What the reader makes of each address and date, to compare with.
    CountryLibDb countries(args.mcc);
    const Country country = countries.countryBySn(options.countryCode);
    const QSet<QString> inFile = survivingTexts(bytes, messages);
    const QSet<QString> wholeInFile = wholeRecords(bytes, messages, records);
    QSet<QString> liveTexts;
    QHash<QString, const RecoveryFixture::Message *> byText;
    int surviving = 0;
    for (const RecoveryFixture::Message &m : messages) {
        byText.insert(m.text, &m);
        if (!m.deleted)
            liveTexts.insert(m.text);
        else if (inFile.contains(m.text))
            ++surviving;
    }

    const double sqliteSeconds = sqliteReadSeconds(path);
    const Recovery result = recoverRounds(folder, args.mcc, args.rounds);

    Figures f;
    f.label = run.label();
    f.share = run.share;
    f.megabytes = bytes.size() / 1048576.0;
    f.deleted = deleted;
    f.surviving = surviving;
    f.whole = wholeInFile.size();
    f.recoverSeconds = result.recoverSeconds;
    f.mergeSeconds = result.mergeSeconds;
    f.sqliteSeconds = sqliteSeconds;
    int correct = 0;
    QSet<QString> correctTexts;
    QStringList damagedRows;
    for (const RecycledMessage &s : result.stored) {
        if (liveTexts.contains(s.text)) {
            ++f.liveStored;
            continue;
        }
        const RecoveryFixture::Message *m = byText.value(s.text, nullptr);
        if (m) {
            // A whole text with any other value wrong is damaged too.
            if (!storedAsGenerated(s, *m, options.schema, normalizePhoneNumber(country, m->address))) {
                ++f.damaged;
                damagedRows.append(QString("%1 | stored date %2 read %3 delivered %4 from_me %5 handle %6 guid %7"
                                           " | generated date %8 from_me %9 handle %10 guid %11")
                                       .arg(s.text)
                                       .arg(s.date)
                                       .arg(s.date_read)
                                       .arg(s.date_delivered)
                                       .arg(s.is_from_me)
                                       .arg(s.handle, s.guid)
                                       .arg(m->date)
                                       .arg(m->fromMe ? 1 : 0)
                                       .arg(m->address, m->guid));
            } else if (!correctTexts.contains(s.text)) {
                correctTexts.insert(s.text);
                ++correct;
                if (inFile.contains(s.text))
                    ++f.correctSurviving;
                if (wholeInFile.contains(s.text))
                    ++f.correctWhole;
            }
            continue;
        }
        // A part of a generated text is damaged; anything else is invented.
        bool damagedText = false;
        for (auto it = byText.constBegin(); it != byText.constEnd() && !damagedText; ++it)
            damagedText = !s.text.isEmpty() && it.key().contains(s.text);
        ++(damagedText ? f.damaged : f.invented);
        damagedRows.append(QString("%1 | %2").arg(damagedText ? "damaged text" : "invented", s.text));
    }
    for (const _MsgMessage *m : result.data->messages) {
        if (m->isDeleted && liveTexts.contains(m->text))
            ++f.liveShown;
    }
    if (!args.keep.isEmpty()) {
        // The damaged and invented rows, one per line.
        QFile damaged(QString("%1/%2-%3-damaged.txt")
                          .arg(args.keep, run.label().replace(' ', '-'), QString::number(int(run.share * 100))));
        if (damaged.open(QIODevice::WriteOnly))
            damaged.write(damagedRows.join('\n').toUtf8() + '\n');
        // The surviving texts that did not come back, one per line.
        QFile missing(QString("%1/%2-%3-missing.txt")
                          .arg(args.keep, run.label().replace(' ', '-'), QString::number(int(run.share * 100))));
        if (missing.open(QIODevice::WriteOnly)) {
            for (const RecoveryFixture::Message &m : messages) {
                if (m.deleted && inFile.contains(m.text) && !correctTexts.contains(m.text))
                    missing.write(m.text.toUtf8() + '\n');
            }
        }
    }

    std::printf("%s, schema %d, %d messages in %d chats, %d-byte pages, %.1f%% deleted\n",
                qUtf8Printable(f.label), options.schema, args.messages, args.chats, run.pageSize, run.share * 100);
    std::printf("  file                  %.2f MB\n", f.megabytes);
    std::printf("  deleted rows          %d\n", deleted);
    std::printf("  surviving rows        %d (whole text still in the file)\n", surviving);
    std::printf("  recovered correctly   %d (%d of the surviving: %.2f%%)\n", correct, f.correctSurviving,
                f.recall());
    std::printf("  whole records         %d (every value read still in the file): %d recovered, %.2f%%\n", f.whole,
                f.correctWhole, f.wholeRecall());
    std::printf("  damaged rows          %d\n", f.damaged);
    std::printf("  invented rows         %d\n", f.invented);
    std::printf("  live rows stored      %d\n", f.liveStored);
    std::printf("  live rows shown       %d (after the merge)\n", f.liveShown);
    std::printf("  stored in all         %d\n", int(result.stored.size()));
    std::printf("  recovery              %.3f s (live chats, handles, messages), %.2f MB/s\n", f.recoverSeconds,
                f.megabytes / qMax(f.recoverSeconds, 1e-9));
    std::printf("  merge                 %.3f s\n", f.mergeSeconds);
    std::printf("  sqlite read           %.4f s (recovery + merge take %.1fx as long)\n", f.sqliteSeconds,
                f.ratio());
    std::fflush(stdout);
    return f;
}

int generated(const Args &args)
{
    QList<Run> runs;
    for (const QString &shape : args.shapes) {
        for (const double share : args.shares)
            runs.append({shape, share, args.pageSize, false, false});
    }
    // Each extra run beside the normal run it is measured against.
    QList<QPair<int, int>> extraAgainst;
    if (args.extras) {
        runs.append({"ios5-phone", 0.9, args.pageSize, false, false});
        runs.append({"ios5-phone", 0.9, args.pageSize, true, false});
        extraAgainst.append({runs.size() - 1, runs.size() - 2});
        runs.append({"ios6", 0.9, 65536, false, false});
        runs.append({"ios6", 0.9, 65536, false, true});
        extraAgainst.append({runs.size() - 1, runs.size() - 2});
    }
    QList<Figures> figures;
    for (const Run &run : runs)
        figures.append(generatedRun(args, run));

    std::printf("\n%d messages, %d chats\n", args.messages, args.chats);
    std::printf("%-28s %6s %7s %7s %9s %8s %6s %8s %7s %8s %6s %6s %9s %8s %8s %6s %7s\n", "shape", "share",
                "MB", "deleted", "surviving", "recall%", "whole", "recall-w", "damaged", "invented", "live-s",
                "live-v", "recover-s", "merge-s", "sqlite-s", "ratio", "s/MB");
    for (const Figures &f : figures) {
        std::printf("%-28s %6.3f %7.2f %7d %9d %8.2f %6d %8.2f %7d %8d %6d %6d %9.3f %8.3f %8.4f %6.1f %7.4f\n",
                    qUtf8Printable(f.label), f.share, f.megabytes, f.deleted, f.surviving, f.recall(), f.whole,
                    f.wholeRecall(), f.damaged, f.invented, f.liveStored, f.liveShown, f.recoverSeconds,
                    f.mergeSeconds, f.sqliteSeconds, f.ratio(), f.secondsPerMB());
    }
    for (const auto &pair : extraAgainst) {
        const Figures &extra = figures.at(pair.first);
        const Figures &normal = figures.at(pair.second);
        std::printf("%s: %.4f s/MB, %.2fx the normal run's %.4f s/MB\n", qUtf8Printable(extra.label),
                    extra.secondsPerMB(), extra.secondsPerMB() / qMax(normal.secondsPerMB(), 1e-9),
                    normal.secondsPerMB());
    }
    std::fflush(stdout);
    return 0;
}

int existing(const Args &args)
{
    QTemporaryDir sourceDir;
    const QString folder = sourceDir.path();
    const QString target = RecoveryFixture::dbPath(folder);
    QDir().mkpath(QFileInfo(target).absolutePath());
    for (const QString &suffix : {QString(), QString("-wal"), QString("-shm")}) {
        const QString from = args.db + suffix;
        if (QFile::exists(from) && !QFile::copy(from, target + suffix)) {
            std::fprintf(stderr, "recovery_bench: cannot copy %s\n", qUtf8Printable(from));
            return 1;
        }
    }
    if (!QFile::exists(target)) {
        std::fprintf(stderr, "recovery_bench: no file %s\n", qUtf8Printable(args.db));
        return 1;
    }
    const double readSeconds = sqliteReadSeconds(target);
    const Recovery result = recoverRounds(folder, args.mcc, args.rounds, true);
    for (const RecycledMessage &s : result.stored) {
        QJsonObject line;
        line.insert("text", s.text);
        line.insert("date", s.date);
        line.insert("address", s.handle);
        line.insert("chat", s.chatIdentifier);
        line.insert("service", s.traits().service);
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    }
    int shown = 0, live = 0;
    for (const _MsgMessage *m : result.data->messages)
        ++(m->isDeleted ? shown : live);
    int liveChats = 0;
    for (const _MsgChat *chat : result.data->chatList())
        liveChats += chat->rowid > 0 ? 1 : 0;
    int liveHandles = 0;
    for (const _MsgHandle *handle : result.data->handles)
        liveHandles += handle->rowid > 0 ? 1 : 0;
    std::printf("live: %d chats, %d handles, %d messages\n", liveChats, liveHandles, live);
    std::printf("stored %d, shown after the merge %d, recovery %.3f s, merge %.3f s, sqlite read %.4f s\n",
                int(result.stored.size()), shown, result.recoverSeconds, result.mergeSeconds, readSeconds);
    return 0;
}

// The set-number dialog's writes for N recovered messages of one second.
int setNumber(int count)
{
    QTemporaryDir dir;
    MessageRecycleDb recycle(dir.filePath("recycle.db"));
    recycle.beginTransaction();
    for (int i = 0; i < count; ++i) {
        _MsgMessage message;
        message.text = QString("Imported message %1").arg(i);
        message.editTraits().service = "SMS";
        message.date = 500000000;
        const QString address = QString("+1555%1").arg(i, 7, 10, QChar('0'));
        recycle.insertMessage(message, address, address, 0);
    }
    recycle.endTransaction(true);
    const QList<RecycledMessage> loaded = recycle.loadMessages();

    QElapsedTimer timer;
    timer.start();
    recycle.beginTransaction();
    for (const RecycledMessage &message : loaded)
        recycle.setMessageNumber(message, "+15550199", "+15550199");
    recycle.endTransaction(true);
    const double seconds = timer.nsecsElapsed() / 1e9;

    int numbered = 0;
    for (const RecycledMessage &message : recycle.loadMessages())
        numbered += message.handle == "+15550199" ? 1 : 0;
    std::printf("set number on %d messages of one second: %.3f s, %d numbered\n", int(loaded.size()), seconds,
                numbered);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    Args args;
    if (!parse(app.arguments(), args)) {
        usage();
        return 2;
    }
    // Made when missing; the files kept there are otherwise lost in silence.
    if (!args.keep.isEmpty() && !QDir().mkpath(args.keep)) {
        std::fprintf(stderr, "recovery_bench: cannot create the --keep folder %s\n", qUtf8Printable(args.keep));
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    try {
        if (args.setNumber > 0)
            return setNumber(args.setNumber);
        return args.db.isEmpty() ? generated(args) : existing(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "recovery_bench: %s\n", e.what());
        return 1;
    }
}

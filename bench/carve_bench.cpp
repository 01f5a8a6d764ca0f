// Benchmark of the deleted-record carving. Takes a database and a table, or
// generates a message database of a given size with a given share of deleted
// rows, carves the table's leaf pages and the free-list pages with a layout
// built from the table's own columns, and prints the carving's figures beside
// a plain sequential read of the file and SQLite's own SELECT * of the table.

#include "processsignals.h"
#include "sqlite3file.h"
#include "sqlite_qt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

const char *const usage =
    "usage: carve_bench DATABASE TABLE [--rows]\n"
    "       carve_bench --generate MEGABYTES [--deleted SHARE] [--page-size BYTES] [--keep PATH] [--rows]\n"
    "\n"
    "Carves the free space of TABLE's leaf pages and every free-list page for\n"
    "records that fit TABLE's columns, and prints the time of the carving, of\n"
    "the whole run, of a plain sequential read of the file and of SQLite's\n"
    "SELECT * of the table. --generate makes a message database of about\n"
    "MEGABYTES (10^6 bytes) and deletes SHARE (0 to 1, default 0.3) of its rows\n"
    "with secure_delete off. --rows prints each record found as one JSON array\n"
    "per line: column 0 is the carved row id (null when unknown), blobs are\n"
    "{\"blob\": hex}. Candidates that equal a live row\n"
    "(row id aside) are counted, not listed.\n";

// One stream serves all output and is flushed once at the end of run, so lines keep their order
// whichever function writes them.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double seconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e9;
}

// Megabytes are 10^6 bytes: 50,000,000 bytes in 0.5 s give 100.0. A timing of zero gives "-"
// instead of a division by zero.
QString rate(qint64 bytes, qint64 nanoseconds)
{
    if (nanoseconds <= 0)
        return "-";
    return QString::number(double(bytes) / 1e6 / seconds(nanoseconds), 'f', 1);
}

void exec(Sqlite3DB &db, const QString &sql)
{
    QString error;
    // Any non-zero result throws, and the message names both the statement and SQLite's error
    // text.
    if (db.exec(sql, error) != 0)
        throw std::runtime_error(QString("%1: %2").arg(sql, error).toStdString());
}

qint64 scalar(Sqlite3DB &db, const QString &sql)
{
    Sqlite3Cursor cursor = db.queryThrow(sql);
    // The first column of the first row, or 0 when the query yields no row.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

// A deterministic stream of pseudo-random numbers (xorshift64*).
struct Random
{
    // A fixed seed, so every run with the same options builds the same database.
    quint64 state = 0x9e3779b97f4a7c15ull;
    quint64 next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    // n must be above 0; the value is next() reduced modulo n.
    int below(int n) { return int(next() % quint64(n)); }
};

struct Generated
{
    qint64 inserted = 0;
    qint64 deleted = 0;
};

// A message table of the shape the program meets, filled until the file
// reaches the size, then a share of rows deleted at random.
Generated generate(const QString &path, qint64 targetBytes, double share, int pageSize)
{
    // Twenty-six words, and below(26) picks among them, so that count must match the array.
    static const char *const words[] = {"call", "me", "when", "you", "are", "home", "see", "you", "tomorrow",
                                        "thanks", "ok", "on", "my", "way", "running", "late", "dinner", "at",
                                        "eight", "love", "happy", "birthday", "did", "you", "get", "it"};
    Generated result;
    Sqlite3DB db;
    // page_size is set before CREATE TABLE because SQLite applies it only while the database is
    // still empty. Journaling and syncing are turned off to speed up the fill.
    db.openThrow(path, 6);
    exec(db, QString("PRAGMA page_size=%1").arg(pageSize));
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
             "text TEXT, handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0, "
             "attributedBody BLOB)");
    Random random;
    Sqlite3Sql insert("INSERT INTO message (guid, text, handle_id, service, date, is_from_me, attributedBody) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db.m_db, insert.sql().toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.m_db));
    // The size is checked only between batches of 5000 rows, each batch in one transaction, so the
    // file may pass the target by up to one batch.
    while (scalar(db, "PRAGMA page_count") * pageSize < targetBytes) {
        exec(db, "BEGIN");
        for (int i = 0; i < 5000; ++i) {
            const qint64 n = ++result.inserted;
            // The middle field is the row counter in hex, so every guid differs and the UNIQUE
            // constraint never fails; the outer fields are random.
            const QByteArray guid = QString::asprintf("%08llX-%012llX-4%03llX", random.next() & 0xffffffffu,
                                                      (unsigned long long)n, random.next() & 0xfff)
                                        .toUtf8();
            QByteArray text;
            // Every 400th row gets 1500 words, at least 4500 bytes, which is more than a page of
            // the default 4096 bytes holds.
            const int wordCount = n % 400 == 0 ? 1500 : 2 + random.below(30); // some overflow
            for (int w = 0; w < wordCount; ++w)
                text += QByteArray(words[random.below(26)]) + ' ';
            // One row in three gets a NULL body; each of the others gets 20 to 139 copies of one
            // random byte.
            const QByteArray body(random.below(3) == 0 ? 0 : 20 + random.below(120), char(random.below(256)));
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since these arrays are destroyed at
            // the end of the iteration; the service literals last for the whole program, hence
            // SQLITE_STATIC for them.
            sqlite3_bind_text(stmt, 1, guid.constData(), guid.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, text.constData(), text.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 3, 1 + random.below(500));
            sqlite3_bind_text(stmt, 4, random.below(2) ? "iMessage" : "SMS", -1, SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 5, 400000000 + n * 60 + random.below(60));
            sqlite3_bind_int(stmt, 6, random.below(2));
            if (body.isEmpty())
                sqlite3_bind_null(stmt, 7);
            else
                sqlite3_bind_blob(stmt, 7, body.constData(), body.size(), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db.m_db));
            // reset readies the statement for the next row, and each bind above replaces the value
            // from the previous row.
            sqlite3_reset(stmt);
        }
        exec(db, "COMMIT");
    }
    sqlite3_finalize(stmt);

    // Debian's SQLite deletes securely by default; a phone's does not.
    exec(db, "PRAGMA secure_delete=OFF");
    // The share becomes a per-mille threshold, so 0.3 gives 300. A row is deleted when its
    // scrambled row id modulo 1000 falls below that threshold, so the number deleted is only near
    // the share; it is measured from the counts before and after.
    const int perMille = qBound(0, int(std::lround(share * 1000)), 1000);
    const qint64 before = scalar(db, "SELECT count(*) FROM message");
    exec(db, QString("DELETE FROM message WHERE (ROWID * 2654435761) % 1000 < %1").arg(perMille));
    result.deleted = before - scalar(db, "SELECT count(*) FROM message");
    return result;
}

// One text per value that compares records with live rows: numbers by their
// value whatever their storage class, texts and blobs by their bytes.
QString valueKey(const QVariant &value)
{
    // The prefixes keep kinds apart: the integer 3 and the double 3.0 both give "i3", while the
    // text "3" gives "t3".
    if (!value.isValid())
        return "n";
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return "i" + QString::number(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Only whole doubles below 9.2e18 in magnitude are cast, which keeps the cast inside the
        // range of qint64.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return "i" + QString::number(qint64(d));
        return "r" + QString::number(d, 'g', 17);
    }
    case QMetaType::QString:
        return "t" + value.toString();
    default:
        return "b" + QString::fromLatin1(value.toByteArray().toHex());
    }
}

QString rowKey(const QVector<QVariant> &values)
{
    QStringList parts;
    // Column 0 is left out. It holds the row id, which carved records often lack, so a record
    // matches a live row by its other columns. The 0x1F separator keeps neighbouring values from
    // running together.
    for (int i = 1; i < values.size(); ++i)
        parts.append(valueKey(values.at(i)));
    return parts.join(QChar(0x1f));
}

QString jsonText(const QString &text)
{
    QString result = "\"";
    for (const QChar c : text) {
        if (c == '"' || c == '\\')
            result += QString("\\") + c;
        else if (c.unicode() < 0x20)
            result += QString("\\u%1").arg(int(c.unicode()), 4, 16, QChar('0'));
        else
            result += c;
    }
    return result + "\"";
}

QString jsonRow(const SqliteRow &row)
{
    QStringList parts;
    // A row id of 0 means unknown and prints as null; either way it replaces the carved value of
    // column 0.
    parts.append(row.rowId != 0 ? QString::number(row.rowId) : "null");
    for (int i = 1; i < row.values.size(); ++i) {
        const QVariant &v = row.values.at(i);
        if (!v.isValid()) {
            parts.append("null");
        } else if (v.userType() == QMetaType::Int || v.userType() == QMetaType::LongLong) {
            parts.append(QString::number(v.toLongLong()));
        } else if (v.userType() == QMetaType::Double) {
            // JSON has no NaN or infinity, so such doubles print as null.
            parts.append(std::isfinite(v.toDouble()) ? QString::number(v.toDouble(), 'g', 17) : "null");
        } else if (v.userType() == QMetaType::QString) {
            parts.append(jsonText(v.toString()));
        } else {
            parts.append(QString("{\"blob\":\"%1\"}").arg(QString::fromLatin1(v.toByteArray().toHex())));
        }
    }
    return "[" + parts.join(",") + "]";
}

struct Options
{
    QString path;
    QString table;
    qint64 generateBytes = 0;
    double share = 0.3;
    int pageSize = 4096;
    QString keep;
    bool rows = false;
};

Options parse(const QStringList &args)
{
    Options options;
    QStringList positional;
    // Index 0 is the program's name. value() moves i past the option's argument, or throws when no
    // argument is left.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        auto value = [&]() {
            if (i + 1 >= args.size())
                throw std::invalid_argument(QString("%1 needs a value").arg(a).toStdString());
            return args.at(++i);
        };
        bool ok = true;
        if (a == "--rows") {
            options.rows = true;
        } else if (a == "--generate") {
            // Megabytes of 10^6 bytes, so 1.5 gives 1,500,000.
            options.generateBytes = qint64(value().toDouble(&ok) * 1e6);
            ok = ok && options.generateBytes > 0;
        } else if (a == "--deleted") {
            options.share = value().toDouble(&ok);
            ok = ok && options.share >= 0 && options.share <= 1;
        } else if (a == "--page-size") {
            options.pageSize = value().toInt(&ok);
            // SQLite page sizes are powers of two from 512 to 65536. x & (x - 1) is zero only for
            // a power of two: 4096 & 4095 is zero, 3000 & 2999 is not.
            ok = ok && options.pageSize >= 512 && options.pageSize <= 65536 &&
                 (options.pageSize & (options.pageSize - 1)) == 0;
        } else if (a == "--keep") {
            options.keep = value();
        } else if (a.startsWith("--")) {
            throw std::invalid_argument(QString("unknown option %1").arg(a).toStdString());
        } else {
            positional.append(a);
        }
        if (!ok)
            throw std::invalid_argument(QString("bad value for %1").arg(a).toStdString());
    }
    // Generating fixes the table to message and allows no positional arguments; otherwise exactly
    // DATABASE and TABLE are required.
    if (options.generateBytes > 0) {
        if (!positional.isEmpty())
            throw std::invalid_argument("--generate takes no DATABASE or TABLE");
        options.table = "message";
    } else {
        if (positional.size() != 2)
            throw std::invalid_argument("DATABASE and TABLE are needed");
        options.path = positional.at(0);
        options.table = positional.at(1);
    }
    return options;
}

int run(const Options &given)
{
    Options options = given;
    // The scratch folder lasts until run returns; without --keep, the generated database lives in
    // it and goes with it.
    QTemporaryDir scratch;
    Generated generated;
    if (options.generateBytes > 0) {
        options.path = options.keep.isEmpty() ? scratch.filePath("generated.db") : options.keep;
        // Any old file at the path is removed first, so the page size and CREATE TABLE apply to a
        // new, empty database.
        QFile::remove(options.path);
        QElapsedTimer timer;
        timer.start();
        generated = generate(options.path, options.generateBytes, options.share, options.pageSize);
        out() << QString("generated %1: %2 rows inserted, %3 deleted, in %4 s\n")
                     .arg(options.path, QString::number(generated.inserted), QString::number(generated.deleted),
                          QString::number(seconds(timer.nsecsElapsed()), 'f', 2));
    }

    // The table's layout and root page, and its live rows for the comparison.
    Sqlite3DB db;
    db.openThrow(options.path, 1);
    // A hash keeps no column order, so the columns are sorted below by cid back into their
    // declared order, which the carving's layout follows.
    const QHash<QString, _SqliteCol> info = db.tbInfo(options.table);
    if (info.isEmpty()) {
        fprintf(stderr, "no table %s in %s\n", qPrintable(options.table), qPrintable(options.path));
        return 2;
    }
    QList<_SqliteCol> columns = info.values();
    std::stable_sort(columns.begin(), columns.end(),
                     [](const _SqliteCol &a, const _SqliteCol &b) { return a.cid() < b.cid(); });
    int keyColumns = 0;
    for (const _SqliteCol &c : columns)
        keyColumns += c.primaryKey() ? 1 : 0;
    if (!columns.first().primaryKey() || keyColumns != 1 ||
        columns.first().type().trimmed().compare("INTEGER", Qt::CaseInsensitive) != 0) {
        fprintf(stderr,
                "table %s: its first column is not an INTEGER PRIMARY KEY, so its records do not begin "
                "with a NULL row id; the carving matches only such tables. Refused.\n",
                qPrintable(options.table));
        return 2;
    }
    Sqlite3Cursor rootQuery = db.queryThrow(
        Sqlite3Sql("SELECT rootpage FROM sqlite_master WHERE type='table' AND name=?").addTextParam(options.table));
    const int root = rootQuery.moveNext() ? rootQuery.getInt("rootpage") : 0;

    // SQLite's own SELECT *, every value fetched.
    const QString selectAll = QString("SELECT * FROM %1").arg(Sqlite3Sql::quoteIdentifier(options.table));
    QElapsedTimer timer;
    timer.start();
    qint64 liveRows = 0;
    quint64 touched = 0;
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db.m_db, selectAll.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.m_db));
        const int count = sqlite3_column_count(stmt);
        // Each value is folded into touched so that every fetched value is used; the sum, modulo
        // 1000003, is printed as a checksum.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++liveRows;
            for (int c = 0; c < count; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    touched += quint64(sqlite3_column_int64(stmt, c));
                    break;
                case SQLITE_FLOAT:
                    touched += quint64(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    touched += quint64(sqlite3_column_bytes(stmt, c)) + (sqlite3_column_text(stmt, c) ? 1 : 0);
                    break;
                case SQLITE_BLOB:
                    touched += quint64(sqlite3_column_bytes(stmt, c)) + (sqlite3_column_blob(stmt, c) ? 1 : 0);
                    break;
                }
            }
        }
        sqlite3_finalize(stmt);
    }
    const qint64 selectTime = timer.nsecsElapsed();

    // A plain sequential read of the whole file through a mapping of its own.
    timer.restart();
    quint64 sum = 0;
    qint64 fileSize = 0;
    {
        QFile plain(options.path);
        if (!plain.open(QIODevice::ReadOnly))
            throw std::runtime_error(plain.errorString().toStdString());
        fileSize = plain.size();
        // An empty file is not mapped, and the loop below then reads nothing from it.
        const uchar *bytes = fileSize > 0 ? plain.map(0, fileSize) : nullptr;
        if (fileSize > 0 && !bytes)
            throw std::runtime_error(plain.errorString().toStdString());
        // Reads eight bytes at a time through memcpy, which avoids unaligned loads; a tail shorter
        // than eight bytes is left out of the sum.
        for (qint64 at = 0; at + 8 <= fileSize; at += 8) {
            quint64 word;
            std::memcpy(&word, bytes + at, sizeof word);
            sum += word;
        }
    }
    const qint64 readTime = timer.nsecsElapsed();

    // The whole run: open, walk the free-list and the table, carve.
    timer.restart();
    // From the restart just above, runTime covers opening the file, the free-list walk, the leaf
    // collection, every page read and region sum, and the carving.
    Sqlite3File file(options.path);
    file.open();
    QList<int> pages;
    QSet<int> freePages;
    // The trunk chain ends at a next pointer of 0. A page number out of range, or one already
    // seen, also stops it, so a cycle cannot loop forever. Leaves that are out of range or already
    // seen are skipped, so the free list adds each page at most once.
    for (int t = file.firstFreelistTrunk(); t >= 1 && t <= file.pageCount() && !freePages.contains(t);) {
        const FreelistTrunk trunk = file.readFreelistTrunk(t);
        freePages.insert(t);
        pages.append(t);
        for (const quint32 leaf : trunk.leaves) {
            if (leaf >= 1 && leaf <= quint32(file.pageCount()) && !freePages.contains(int(leaf))) {
                freePages.insert(int(leaf));
                pages.append(int(leaf));
            }
        }
        t = int(trunk.nextTrunk);
    }
    // Free-list pages come first in pages and the table's leaf pages after them, so the two counts
    // are told apart by position.
    const int freeListPages = pages.size();
    for (const SqlitePage &leaf : file.collectLeafPages(file.readPage(root)))
        pages.append(leaf.pageNumber);
    const int leafPages = pages.size() - freeListPages;

    qint64 carveTime = 0;
    qint64 regionBytes = 0;
    QList<SqliteRow> candidates;
    QElapsedTimer carveTimer;
    for (const int p : pages) {
        const SqlitePage page = file.readPage(p);
        // A page that still reads as a b-tree page is carved only in its free-space regions. Any
        // other page is scanned whole from offset 0 and counted in full as region. Only the two
        // carving calls add to carveTime.
        if (page.isBtreePage()) {
            for (const ByteRange &region : file.freeSpaceRegions(page))
                regionBytes += region.to - region.from;
            carveTimer.start();
            candidates += file.scanPageForDeleted(columns, page);
            carveTime += carveTimer.nsecsElapsed();
        } else {
            regionBytes += file.pageSize();
            carveTimer.start();
            candidates += file.scanRawPage(columns, p, 0);
            carveTime += carveTimer.nsecsElapsed();
        }
    }
    const qint64 runTime = timer.nsecsElapsed();

    // The live rows, to tell stale copies of them from deleted records.
    QSet<QString> live;
    {
        // The live rows are read after all the timings, so building the set costs none of them.
        Sqlite3Cursor cursor = db.queryThrow(selectAll);
        while (cursor.moveNext()) {
            const Sqlite3Row row = cursor.getRow();
            QVector<QVariant> values;
            for (const QString &name : row.columns())
                values.append(row.value(name));
            live.insert(rowKey(values));
        }
    }
    db.close();

    // The carving itself drops candidates without content (all NULL or constants).
    qint64 liveCopies = 0;
    qint64 withRowId = 0;
    QList<const SqliteRow *> records;
    // A candidate whose columns after the row id equal a live row's is a stale copy and is only
    // counted. The rest are kept by pointer, which stays valid because candidates is not changed
    // again.
    for (const SqliteRow &row : candidates) {
        if (live.contains(rowKey(row.values))) {
            ++liveCopies;
        } else {
            records.append(&row);
            withRowId += row.rowId != 0 ? 1 : 0;
        }
    }

    auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 1); };
    out() << QString("file: %1, %2 bytes, page size %3, %4 pages\n")
                 .arg(options.path, QString::number(fileSize), QString::number(file.pageSize()),
                      QString::number(file.pageCount()));
    out() << QString("table: %1, %2 columns, root page %3, %4 live rows\n")
                 .arg(options.table, QString::number(columns.size()), QString::number(root),
                      QString::number(liveRows));
    out() << QString("pages carved: %1 leaf pages of the table, %2 free-list pages\n")
                 .arg(QString::number(leafPages), QString::number(freeListPages));
    out() << QString("carving alone: %1 bytes of regions in %2 ms = %3 MB/s of region\n")
                 .arg(QString::number(regionBytes), ms(carveTime), rate(regionBytes, carveTime));
    out() << QString("whole run (open, walk, carve): %1 ms\n").arg(ms(runTime));
    out() << QString("sequential read of the mapped file: %1 ms = %2 MB/s (checksum %3)\n")
                 .arg(ms(readTime), rate(fileSize, readTime), QString::number(sum % 1000003));
    out() << QString("SQLite SELECT * of the table: %1 ms (%2 rows, checksum %3)\n")
                 .arg(ms(selectTime), QString::number(liveRows), QString::number(touched % 1000003));
    // qMax keeps a zero timing from causing a division by zero.
    out() << QString("ratios: whole run / sequential read = %1, whole run / SELECT * = %2\n")
                 .arg(QString::number(double(runTime) / qMax<qint64>(1, readTime), 'f', 2),
                      QString::number(double(runTime) / qMax<qint64>(1, selectTime), 'f', 2));
    out() << QString("candidates: %1; copies of live rows: %2; records found: %3 (%4 with a row id)\n")
                 .arg(QString::number(candidates.size()), QString::number(liveCopies),
                      QString::number(records.size()), QString::number(withRowId));
    if (generated.inserted > 0)
        out() << QString("rows deleted by the generator: %1\n").arg(generated.deleted);
    if (options.rows) {
        for (const SqliteRow *row : records)
            out() << jsonRow(*row) << '\n';
    }
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    try {
        // invalid_argument is caught first, since it is also a std::exception. Bad options print
        // their message and the usage, other failures the program's name and the message. Both
        // exit 1, while run's own refusals return 2.
        return run(parse(app.arguments()));
    } catch (const std::invalid_argument &e) {
        fprintf(stderr, "%s\n\n%s", e.what(), usage);
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "carve_bench: %s\n", e.what());
        return 1;
    }
}

// Writes small seed databases for fuzz_rawfile into the folder given: tables
// with deleted rows in freeblocks, free pages and overflow chains, an index,
// and a free-list with a trunk, at small page sizes so that they stay tiny:
// libFuzzer sizes its inputs by the largest seed.

#include "sqlite_qt.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <stdexcept>

namespace {

void exec(Sqlite3DB &db, const QString &sql)
{
    QString error;
    if (db.exec(sql, error) != 0)
        throw std::runtime_error(QString("%1: %2").arg(sql, error).toStdString());
}

// Every ninth row's text overflows when bigTexts is set.
void makeSeed(const QString &path, int pageSize, int rows, const QString &deletion, bool bigTexts = true)
{
    QFile::remove(path);
    Sqlite3DB db;
    db.openThrow(path, 6);
    exec(db, QString("PRAGMA page_size=%1").arg(pageSize));
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA secure_delete=OFF");
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER DEFAULT 0, c BLOB, d REAL)");
    exec(db, "CREATE INDEX t_a ON t(a)");
    exec(db, "CREATE TABLE spare(x)");
    exec(db, "INSERT INTO spare VALUES(1)");
    exec(db, "BEGIN");
    for (int n = 1; n <= rows; ++n) {
        Sqlite3Sql insert("INSERT INTO t(a, b, c, d) VALUES(?, ?, ?, ?)");
        insert.addTextParam(bigTexts && n % 9 == 0 ? QString(pageSize * 2, QChar('a' + n % 26)) : QString("row %1").arg(n));
        insert.addInt64Param(qint64(n) * 1000003 - 500);
        insert.addBlobParam(QByteArray(n % 5, char(n)));
        insert.addDoubleParam(n / 8.0);
        db.executeThrow(insert);
    }
    exec(db, "COMMIT");
    exec(db, "DROP TABLE spare");
    exec(db, deletion);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_rawfile_seeds FOLDER\n");
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    try {
        if (!folder.mkpath("."))
            throw std::runtime_error("cannot make the seed folder");
        makeSeed(folder.filePath("freeblocks-512.db"), 512, 12, "DELETE FROM t WHERE id % 3 = 0");
        makeSeed(folder.filePath("freepages-512.db"), 512, 30, "DELETE FROM t WHERE id BETWEEN 4 AND 25", false);
        makeSeed(folder.filePath("overflow-512.db"), 512, 10, "DELETE FROM t WHERE id = 9");
        
    } catch (const std::exception &e) {
        fprintf(stderr, "fuzz_rawfile_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}

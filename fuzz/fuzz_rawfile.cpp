// Fuzz target: any bytes as a database file, opened, walked and carved with
// every reader of Sqlite3File. Nothing may crash, read outside the mapping,
// hang or leak.

#include "fuzzscratch.h"
#include "rawfilewalk.h"
#include "sqlite3file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

QString g_path;

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void removeInputFile()
{
    QFile::remove(g_path);
}

// Layouts that accept much: every column nullable, and columns of each affinity.
QList<QList<_SqliteCol>> layouts()
{
    return {
        {_SqliteCol("id", "INTEGER", false, false, true), _SqliteCol("a", "TEXT", false, false, false),
         _SqliteCol("b", "INTEGER", false, false, false), _SqliteCol("c", "BLOB", false, false, false),
         _SqliteCol("d", "REAL", false, false, false)},
        {_SqliteCol("id", "INTEGER", false, false, true), _SqliteCol("a", "TEXT", true, false, false),
         _SqliteCol("b", "NUMERIC", false, true, false)},
    };
}

} // namespace

// Allocation stacks of three frames: the carving makes a row for every
// candidate it reads, and recording whole stacks took about a fifth of each
// input. The stack of a report itself stays whole; run its input again with
// ASAN_OPTIONS=malloc_context_size=30 for longer allocation stacks.
extern "C" const char *__asan_default_options()
{
    return "malloc_context_size=3";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    g_path = QDir::temp().filePath(QString("fuzz_rawfile-%1.db").arg(QCoreApplication::applicationPid()));
    std::atexit(removeInputFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<QList<_SqliteCol>> columnLists = layouts();
    {
        QFile out(g_path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            abort();
    }
    Sqlite3File file(g_path);
    try {
        file.open();
    } catch (const std::runtime_error &) {
        return 0;
    }
    walkRawFile(file, columnLists);
    return 0;
}

#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

// What backup2tool::run does.
enum backup2tool_op {
    backup2tool_backup = 0,
    backup2tool_restore = 1,
};

// The request handed to backup2tool::run. Only `op` is read; the flags and the
// text are kept for callers that fill them.
struct Backup2ToolOptions
{
    int op = backup2tool_backup;
    bool flags[5] = {true, true, true, true, true};
    QString text;
};

// Makes or restores a full backup of a phone by running the command-line
// backup tool as a child process. run() blocks its thread until the tool ends,
// reports a progress estimate every 200 ms through update(), and judges the
// result by the tool's output, whatever its exit code: a text holding "error"
// in any case fails the run, and so does a tool killed by a signal. cancel()
// may be called from another thread; the tool is then killed at the next poll
// and run() returns normally. A cancel before run() makes it return without
// starting the tool.
class backup2tool : public QObject
{
    Q_OBJECT

public:
    backup2tool(void *device, const QString &udid, const QDir &root, QObject *parent = nullptr);

    void run(const Backup2ToolOptions &options);

    // Where the tool is looked for: below the common program files folder, else
    // below the folder that "CommonProgramFiles" names when that exists.
    static QString toolPath();
    // The tool's arguments for an operation; throws for an unknown one.
    static QStringList arguments(int op, const QString &udid, const QDir &root);
    // Seconds a run is expected to take from the phone's data capacity and its
    // free part: 0.03 s per used MB, 60 when nothing is known to be used.
    static qint64 expectedSeconds(qint64 totalBytes, qint64 availableBytes);
    // The percentage shown after `elapsedSeconds`: 0 to 99.
    static double progressAfter(qint64 elapsedSeconds, qint64 expectedSeconds);

signals:
    void update(double pg, QString status1, QString status2);

public slots:
    void cancel();

private:
    qint64 queryExpectedSeconds();

    void *m_device;
    QString m_udid;
    QDir m_root;
    double m_progress = 0;
    std::atomic<bool> m_cancelled{false};
};

// The bytes the calling user may still write on the volume of `dir`; 0 when
// the query fails, so that such a volume is never preferred.
quint64 diskFreeBytes(const QDir &dir);

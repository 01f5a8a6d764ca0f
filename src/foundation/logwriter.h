#pragma once

#include <QString>
#include <QtGlobal>

// The one message handler of the program: every Qt message of every thread is
// appended as one line to "log-yyyyMMdd.txt" in the log folder.

// Remembers the folder, keeps only the `keep` newest plain files in it and
// installs logMessageHandler.
void installLogHandler(const QString &folder, int keep);
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// The text and a line end on standard output.
void printLine(const QString &text);

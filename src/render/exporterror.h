#pragma once

#include <QString>

#include <stdexcept>

// The one text of an export that cannot write: "Cannot write <path>: <reason>."
// The path is the user's file or folder, never a temporary of the run's own;
// the reason is in words (the system's, or what stands there).
QString cannotWriteText(const QString &path, const QString &reason);
std::runtime_error cannotWriteError(const QString &path, const QString &reason);

/*
 * Builds the message for an export that cannot write, as text and as a std::runtime_error that
 * carries the same text in UTF-8.
 */
#include "exporterror.h"

#include <QDir>

QString cannotWriteText(const QString &path, const QString &reason)
{
    // An empty reason becomes "the write failed." and a final period is added only when missing,
    // so "disk full" and "disk full." both end as "disk full.".
    const QString why = reason.isEmpty()                  ? QStringLiteral("the write failed.")
                        : reason.endsWith(QLatin1Char('.')) ? reason
                                                            : reason + QLatin1Char('.');
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why);
}

std::runtime_error cannotWriteError(const QString &path, const QString &reason)
{
    return std::runtime_error(cannotWriteText(path, reason).toUtf8().toStdString());
}

#pragma once

#include <QString>
#include <QStringList>

// Where an export goes and in which format, from the path and the filter
// chosen in the export file dialog.
struct ExportTarget
{
    QString path;
    // The export worker's format: 0 text (also documents), 1 CSV, 2 PDF,
    // 3 HTML, 4 message database; -1 for a filter that is not one of ours.
    int format = -1;
};

// The export dialog's six filters, translated, in their order.
QStringList exportFilters();

// Text, document and CSV files get their suffix when the name has none. PDF,
// HTML and database exports are folders: a name with a suffix becomes its
// base name (up to the first dot) in the same folder, then "-pdf", "-html" or
// "-db" is appended.
ExportTarget exportTarget(const QString &chosenPath, const QString &chosenFilter);

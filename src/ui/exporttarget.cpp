/*
 * Maps the export dialog's chosen filter and path to a format number and a final path. One table
 * drives both the list of filters shown and the lookup, so their texts and order agree.
 */
#include "exporttarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

struct ExportFilter
{
    const char *text;
    int format;
    const char *ending; // a file suffix for formats 0 and 1, a folder ending otherwise
};

const ExportFilter kFilters[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "Text Files(*.txt)"), 0, "txt"},
    {QT_TRANSLATE_NOOP("MainWindow", "Doc Files(*.doc)"), 0, "doc"},
    {QT_TRANSLATE_NOOP("MainWindow", "CSV Files(*.csv)"), 1, "csv"},
    {QT_TRANSLATE_NOOP("MainWindow", "PDF Files(*.pdf)"), 2, "-pdf"},
    {QT_TRANSLATE_NOOP("MainWindow", "HTML Files(*.html)"), 3, "-html"},
    {QT_TRANSLATE_NOOP("MainWindow", "Database File(*.db*)"), 4, "-db"},
};

QString filterText(const ExportFilter &filter)
{
    return QCoreApplication::translate("MainWindow", filter.text);
}

} // namespace

QStringList exportFilters()
{
    QStringList filters;
    for (const ExportFilter &filter : kFilters)
        filters << filterText(filter);
    return filters;
}

ExportTarget exportTarget(const QString &chosenPath, const QString &chosenFilter)
{
    for (const ExportFilter &filter : kFilters) {
        // A filter is matched by its translated text, as the dialog hands it back. A filter not in
        // the table falls through to format -1 with the path unchanged.
        if (filterText(filter) != chosenFilter)
            continue;
        const QFileInfo info(chosenPath);
        const QString ending = QString::fromLatin1(filter.ending);
        if (filter.format <= 1)
            return {info.suffix().isEmpty() ? chosenPath + "." + ending : chosenPath, filter.format};
        // For example, "C:/out/report.v2.pdf" with the PDF filter becomes "C:/out/report" plus
        // "-pdf", since baseName stops at the first dot.
        const QString folder = info.suffix().isEmpty() ? chosenPath : info.dir().filePath(info.baseName());
        return {folder + ending, filter.format};
    }
    return {chosenPath, -1};
}

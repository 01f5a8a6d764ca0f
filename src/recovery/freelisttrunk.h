#pragma once

#include <QVector>
#include <QtGlobal>

// One trunk page of the free-list as read by Sqlite3File::readFreelistTrunk.
// The empty trunk (page number 0) stands for a page number out of range.
struct FreelistTrunk
{
    int pageNumber = 0;
    qint64 pageStart = 0;
    // 0 on the last trunk.
    quint32 nextTrunk = 0;
    // Leaf page numbers in stored order, never more than fit in the page.
    QVector<quint32> leaves;
};

/*
 * Sorting and meta-type registration for the set-number dialog's handle entries.
 */
#include "handleitem.h"

bool handleItemLessThan(const HandleItem &a, const HandleItem &b)
{
    // When exactly one of the two is recovered, that one sorts first.
    if (a.recovered != b.recovered)
        return a.recovered;
    return QString::compare(a.handle.id, b.handle.id, Qt::CaseSensitive) < 0;
}

void registerHandleItem()
{
    static const int id = qRegisterMetaType<HandleItem>("HandleItem");
    Q_UNUSED(id)
}

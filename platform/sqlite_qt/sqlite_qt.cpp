/*
 * Returns 6, the only interface generation runApplication accepts.
 */
#include "sqlite_qt.h"

int sqlite_qt_version()
{
    return 6;
}

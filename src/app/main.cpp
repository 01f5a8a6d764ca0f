/*
 * Passes the wrapper's reported version on, so startup can refuse a mismatched library.
 */
#include "sqlite_qt.h"
#include "startup.h"

int main(int argc, char **argv)
{
    return runApplication(argc, argv, sqlite_qt_version());
}

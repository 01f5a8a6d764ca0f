#include "datafolder.h"
#include "logwriter.h"
#include "sqlite_qt.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (sqlite_qt_version() != 6)
        return 1;
    installLogHandler(appDataDir().absoluteFilePath("qlogs"), 10);
    return 0;
}

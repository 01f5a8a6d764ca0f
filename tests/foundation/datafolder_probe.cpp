// Prints the data folder that a fresh process works out, so that the test can
// try one redirect case per process (the path is fixed at its first use).
#include "datafolder.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << appDataDir().absolutePath();
    return 0;
}

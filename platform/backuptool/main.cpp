// Stand-in for the command-line backup tool, over the simulated phones:
//   -u <udid> --backup --target <udid> --root <root>
//   -u <udid> --restore --target <udid> --root <root> --source <udid>
// A failure prints a line holding "error" to standard error; success prints
// a fixed line without names or ids. It starts no other process.

#include "phonebackup.h"
#include "safepath.h"
#include "simulatedphone.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

namespace {

struct Request
{
    bool restore = false;
    QString udid;
    QString deviceDir;
};

Request parseArguments(const QStringList &args)
{
    const bool backup = args.size() == 7 && args[2] == "--backup";
    const bool restore = args.size() == 9 && args[2] == "--restore" && args[7] == "--source";
    if ((!backup && !restore) || args[0] != "-u" || args[3] != "--target" || args[5] != "--root")
        throw std::runtime_error("usage: -u <udid> --backup|--restore --target <udid> --root <folder>"
                                 " [--source <udid>]");
    Request request;
    request.restore = restore;
    request.udid = args[1];
    const QString folder = restore ? args[8] : args[4];
    request.deviceDir = containedPath(args[6], folder);
    if (request.deviceDir.isEmpty() || folder.contains('/'))
        throw std::runtime_error("the device id cannot name a folder.");
    return request;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const Request request = parseArguments(app.arguments().mid(1));
        const SimulatedPhone phone = findSimulatedPhone(request.udid);
        if (request.restore) {
            restorePhone(request.deviceDir, phone);
            std::puts("Restore finished.");
        } else {
            backupPhone(phone, request.deviceDir);
            std::puts("Backup finished.");
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
}

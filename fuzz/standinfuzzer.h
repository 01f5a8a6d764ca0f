#pragma once

// The start of a fuzz target that talks to the stand-in device libraries:
// libFuzzer's malloc limit just above the 64 MiB cap on what a peer
// announces, Qt's messages silenced, and both stand-ins loaded from
// STANDIN_LIB_DIR. Header-only; the target defines STANDIN_LIB_DIR.

#include "frameworkloader.h"
#include "mobiledevice.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

inline void quietStandinMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

inline void initStandinFuzzer(int *argc, char ***argv, const char *target)
{
    static std::vector<char *> args(*argv, *argv + *argc);
    static char mallocLimit[] = "-malloc_limit_mb=65";
    args.insert(args.begin() + 1, mallocLimit);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();

    qInstallMessageHandler(quietStandinMessages);
    setenv("CHATRESCUE_MOBILE_DEVICE_DIR", STANDIN_LIB_DIR, 1);
    setenv("CHATRESCUE_APP_SUPPORT_DIR", STANDIN_LIB_DIR, 1);
    QString error;
    if (!mobiledevice_load_frameworks(error)) {
        std::fprintf(stderr, "%s: %s\n", target, error.toUtf8().constData());
        std::abort();
    }
    mobiledevice_length_timeout_ms = 1000;
}

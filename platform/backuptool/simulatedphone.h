#pragma once

#include "plistnode.h"

#include <QString>

// The simulated phone the tool works on: one folder below the folder that
// CHATRESCUE_SIMULATED_PHONES names, found by its "UniqueDeviceID".
struct SimulatedPhone
{
    QString folder;
    // The phone's "var/mobile" folder in its file tree.
    QString mobileFolder;
    QString uniqueDeviceID;
    QString deviceName;
    QString productType;
    QString productVersion;
    QString serialNumber;
    // The password the phone's backups are encrypted with; empty: none.
    QString backupPassword;
    // How long a backup or restore takes, passed in small sleeps.
    int durationMs = 0;
    // Texts the tool fails with instead of working; empty: none.
    QString backupFailure;
    QString restoreFailure;
};

// The phone whose unique device id is `udid`; throws std::runtime_error when
// there is none.
SimulatedPhone findSimulatedPhone(const QString &udid);

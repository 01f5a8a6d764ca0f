#pragma once

#include <QDir>
#include <QString>

// The temporary backup root that device backups and restores go through, the
// test whether an earlier device backup there may be updated, and the texts
// the two device threads show for the backup tool's failures.

// The temporary backup root: "__corvelstane_iosbk_temp" below the remembered
// folder, or below the candidate folder with the most free space where a
// test folder can be made (the data folder first, then the writable local
// volumes), which is then remembered. Nothing here creates the root.
QDir tempBackupDir();
// Deletes the temporary backup root with everything in it, and the file that
// remembers where it is.
void removeTempBackupDir();
// The file in the data folder that remembers the root's folder.
QString tempBackupRememberedFile();

// True when `deviceDir` holds a finished backup ("SnapshotState" "finished"
// in Status.plist, Manifest.plist and Manifest.mbdb present) made of the phone
// at `productVersion`, so that the tool may update it instead of starting anew.
bool isReusableDeviceBackup(const QDir &deviceDir, const QString &productVersion);

// The error for a phone whose unique device id may not name a folder.
QString refusedDeviceIdText();

// The error text of a failed device backup: the tool's text, escaped, with
// the restart note.
QString backupErrorText(const QString &what);
// The error text of a failed restore: a hint for the failures the user can
// mend (Find My iPhone on, too little free space on the phone), else the
// tool's text, escaped, with the restart note.
QString restoreErrorText(const QString &what);

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds archives in the shapes a phone's file_relay service sends: cpio
// (the portable "odc" or the "newc" layout), gzip'd or not, made by
// libarchive from a list of entries whose names are taken byte for byte.

struct CpioEntry
{
    enum Type { File, Folder, Link };

    static CpioEntry folder(const QByteArray &name, qint64 mtime = 1400000000);
    static CpioEntry file(const QByteArray &name, const QByteArray &data, qint64 mtime = 1400000000);
    static CpioEntry link(const QByteArray &name, const QByteArray &target);

    Type type = File;
    QByteArray name;
    QByteArray data;
    QByteArray linkTarget;
    qint64 mtime = 1400000000;
    // The size written into the header; -1: the data's size.
    qint64 headerSize = -1;
    // Hard links share an inode (0: a number of its own) and count their names.
    qint64 inode = 0;
    int links = 1;
};

struct CpioOptions
{
    bool newc = false;
    bool gzip = true;
};

QByteArray buildCpioArchive(const QList<CpioEntry> &entries, const CpioOptions &options = CpioOptions());

// The entries of a phone's user databases as file_relay lists them: "." first,
// then "./var/..." folders, then sms.db with `smsDb` as its content.
QList<CpioEntry> userDatabaseEntries(const QByteArray &smsDb, qint64 mtime = 1400000000);

#pragma once

#include "abstreeitemmodel.h"
#include "sourcenodes.h"

#include <QObject>

// The source tree: the roots "Devices" (row 0) and "iTunes Backup" (row 1),
// a node per phone and per backup under them, and a node per conversation
// under each source. The model also decides each node's look: text, tooltip,
// picture, colour and row height. One column.
class ItemModelMain : public AbsTreeItemModel
{
    Q_OBJECT

public:
    explicit ItemModelMain(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    _RootDeviceItemNode *deviceRoot() const { return m_deviceRoot; }
    _RootiTunesBKItemNode *backupRoot() const { return m_backupRoot; }

    // Appends a phone under the Devices root; the node shares the database
    // and keeps a copy of the record.
    _IOSDeviceItemNode *addDeviceNode(const QSharedPointer<AbsIOSMessageDb> &database, const IOSDevice *device);
    // Appends a backup under the iTunes Backup root; the node shares the
    // database (null until the backup is loaded) and the manifest.
    _ITunesBKItemNode *addITunesBackupNode(const QSharedPointer<AbsIOSMessageDb> &database,
                                           const QSharedPointer<BackupManifest> &backup);
    // The listed backup of the same folder (the same cache key), or null.
    _ITunesBKItemNode *findBackupNode(const QSharedPointer<BackupManifest> &backup) const;
    // Replaces the source's conversation nodes by one per chat group of its
    // records, newest first.
    void rebuildChatNodes(_AbsDBItemNode *node);
    // Marks the source as holding nothing readable, for the reason given in
    // words: its name then says so, and its tip gives the reason.
    void setNothingReadable(_AbsDBItemNode *node, const QString &reason);
    int countChildrenOfType(const _ItemNode *node, int type) const;

private:
    QVariant decoration(const _ItemNode *node) const;

    _RootDeviceItemNode *m_deviceRoot;
    _RootiTunesBKItemNode *m_backupRoot;
};

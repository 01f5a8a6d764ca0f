#pragma once

#include "abstreeitemmodel.h"

#include <QSharedPointer>

class BackupManifest;

// The backup chooser's flat list of backups, newest first: name, date and
// folder of each.
class ItemModelLoadBk : public AbsTreeItemModel
{
public:
    // One backup; it holds the backup's manifest (shared).
    class _BKItemNode : public AbsTreeItemModel::_ItemNode
    {
    public:
        _BKItemNode(_ItemNode *parent, const QSharedPointer<BackupManifest> &backup);
        ~_BKItemNode() override;

        QSharedPointer<BackupManifest> backup;
    };

    explicit ItemModelLoadBk(QObject *parent = nullptr);
    ~ItemModelLoadBk() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Lists the backup above the first one dated earlier (below those of the
    // same date) and returns its node.
    _BKItemNode *addBackup(const QSharedPointer<BackupManifest> &backup);
    // The listed node of the backup folder with this cache key, or null.
    _BKItemNode *findBackup(const QString &cacheKey) const;
};

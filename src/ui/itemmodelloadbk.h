#pragma once

#include "abstreeitemmodel.h"

#include <QSharedPointer>

class BackupManifest;

// The order of the backup chooser: newest backup first; backups of one date
// by name, then by folder name, then by folder path, so that every opening
// lists them alike. A strict order: no two listed backups share a folder.
bool backupListLessThan(const BackupManifest &a, const BackupManifest &b);

// The backup chooser's flat list of backups, newest first: name, date and
// time, and folder of each. Backups that share a name show their folder
// name too (or, sharing that as well, their folder's path).
class ItemModelLoadBk : public AbsTreeItemModel
{
public:
    // One backup; it holds the backup's manifest (shared). Its text is the
    // name shown, kept up to date as backups are added.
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

    // Lists the backup in the order of backupListLessThan and returns its node.
    _BKItemNode *addBackup(const QSharedPointer<BackupManifest> &backup);
    // The listed node of the backup folder with this cache key, or null.
    _BKItemNode *findBackup(const QString &cacheKey) const;

private:
    // The node's name among the listed backups.
    static QString shownName(const _BKItemNode *node, const QList<_ItemNode *> &listed);
};

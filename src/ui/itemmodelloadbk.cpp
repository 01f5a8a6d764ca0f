/*
 * A flat list model of backups for the backup chooser. addBackup puts each new node at its sorted
 * place among the roots. It also recomputes the shown name of every listed row, because a new
 * backup can make an old name ambiguous. data renders three columns from each node's shared
 * manifest, and findBackup looks rows up by cache key.
 */
#include "itemmodelloadbk.h"

#include "backupmanifest.h"
#include "stablesort.h"
#include "uiresources.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QLocale>
#include <QPixmap>
#include <QSize>

bool backupListLessThan(const BackupManifest &a, const BackupManifest &b)
{
    // Dates compare in descending order, so the newest backup comes first.
    if (a.info.date != b.info.date)
        return a.info.date > b.info.date;
    // The case-insensitive comparison comes first so that names group regardless of case. The
    // exact comparison after it only breaks ties between names that differ in case alone: "iPhone"
    // sorts before "iphone" because 'P' has a lower code than 'p'.
    const int byName = a.displayName.compare(b.displayName, Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    if (a.displayName != b.displayName)
        return a.displayName < b.displayName;
    const QString folderA = a.backupDir.dirName();
    const QString folderB = b.backupDir.dirName();
    if (folderA != folderB)
        return folderA < folderB;
    // As a last resort, two folders of one name in different places still get a fixed order.
    return a.backupDir.absolutePath() < b.backupDir.absolutePath();
}

ItemModelLoadBk::_BKItemNode::_BKItemNode(_ItemNode *parent, const QSharedPointer<BackupManifest> &backup)
    : _ItemNode(0, backup->displayName, parent)
    , backup(backup)
{
}

ItemModelLoadBk::_BKItemNode::~_BKItemNode() = default;

ItemModelLoadBk::ItemModelLoadBk(QObject *parent)
    : AbsTreeItemModel(parent)
{
    initUiResources();
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

int ItemModelLoadBk::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case 0:
        return QString("Name");
    case 1:
        return QString("Backup Date");
    case 2:
        return QString("Path");
    default:
        return QVariant();
    }
}

QVariant ItemModelLoadBk::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _BKItemNode *>(nodeOf(index));
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            return node->text;
        case 1:
            // To the second: two backups of one day differ in their time.
            return QLocale::c().toString(node->backup->info.date.toLocalTime(),
                                         QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case 2:
            return node->backup->backupDir.absolutePath();
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        return QPixmap(":res/iphone.png").scaledToWidth(18, Qt::FastTransformation);
    case Qt::BackgroundRole:
        // Rows alternate between white and a faint grey: odd rows are white, even rows are (250,
        // 250, 250).
        return index.row() % 2 ? QBrush(QColor(255, 255, 255)) : QBrush(QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

QString ItemModelLoadBk::shownName(const _BKItemNode *node, const QList<_ItemNode *> &listed)
{
    // Two phones of one name, or one backup folder name in two places, give
    // one name: what differs is shown beside it.
    const BackupManifest &backup = *node->backup;
    const QString folder = backup.backupDir.dirName();
    bool nameShared = false;
    bool folderShared = false;
    for (const _ItemNode *other : listed) {
        const BackupManifest &otherBackup = *static_cast<const _BKItemNode *>(other)->backup;
        if (other == node || otherBackup.displayName != backup.displayName)
            continue;
        nameShared = true;
        // Any same-named backup in a folder of the same name forces the full path, since the
        // folder name alone would not tell them apart. For example, two "Phone" backups in folders
        // A and B show "Phone (A)" and "Phone (B)". If both folders are named A, each shows its
        // path instead.
        folderShared = folderShared || otherBackup.backupDir.dirName() == folder;
    }
    if (!nameShared)
        return backup.displayName;
    return QStringLiteral("%1 (%2)").arg(
        backup.displayName, folderShared ? QDir::toNativeSeparators(backup.backupDir.absolutePath()) : folder);
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::addBackup(const QSharedPointer<BackupManifest> &backup)
{
    auto *node = new _BKItemNode(nullptr, backup);
    // The order includes the new node, so names are judged against the list as it will be after
    // the insertion.
    QList<_ItemNode *> order = roots();
    order.append(node);
    stableSort(order, [](const _ItemNode *a, const _ItemNode *b) {
        return backupListLessThan(*static_cast<const _BKItemNode *>(a)->backup,
                                  *static_cast<const _BKItemNode *>(b)->backup);
    });
    // A name the new backup shares shows the folder in the listed rows too,
    // changed before the new row comes, so that views see one step at a time.
    for (int row = 0; row < roots().size(); ++row) {
        // roots() still holds only the old rows here. Each one is renamed against the new order,
        // and its change is signalled before insertNode adds the new row.
        _ItemNode *listed = roots().at(row);
        const QString name = shownName(static_cast<_BKItemNode *>(listed), order);
        if (name != listed->text) {
            listed->text = name;
            emit dataChanged(index(row, 0), index(row, 0));
        }
    }
    node->text = shownName(node, order);
    // The node's position in the sorted order becomes its row among the roots.
    insertNode(order.indexOf(node), node);
    return node;
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::findBackup(const QString &cacheKey) const
{
    for (_ItemNode *node : roots()) {
        auto *backupNode = static_cast<_BKItemNode *>(node);
        // This is a linear scan, and the first row whose manifest has the key is returned.
        if (backupNode->backup->cacheKey() == cacheKey)
            return backupNode;
    }
    return nullptr;
}

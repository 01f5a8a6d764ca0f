#include "itemmodelsms.h"

#include "emoji.h"
#include "msgidentifiers.h"
#include "uiresources.h"

#include <QBrush>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QPixmap>
#include <QSize>

#include <limits>
#include <unordered_map>
#include <vector>

namespace {

const int kColumns = 4;
const int kIconSize = 18;
const int kRowHeight = 23;
// The Content column shows one line: more than any screen's width of the
// narrowest characters. A whole text of a million emoji, each "[EMOJI]", took
// the list seconds to lay out.
const int kContentUnits = 1000;

QPixmap messagePicture(const _MsgMessage *message)
{
    const bool imessage = message->traits().service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
    const bool sent = message->is_from_me != 0;
    QString path;
    if (imessage)
        path = sent ? QStringLiteral(":/res/imsg-send.png") : QStringLiteral(":/res/imsg-rec.png");
    else
        path = sent ? QStringLiteral(":/res/icon_sms-sent.png") : QStringLiteral(":/res/icon_sms-receive.png");
    return QPixmap(path).scaledToWidth(kIconSize, Qt::FastTransformation);
}

} // namespace

ItemModelSms::ItemModelSms(QObject *parent)
    : QAbstractItemModel(parent)
{
    initUiResources();
}

QModelIndex ItemModelSms::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, column == 0 ? m_messages.at(row) : nullptr);
}

QModelIndex ItemModelSms::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int ItemModelSms::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_messages.size();
}

int ItemModelSms::columnCount(const QModelIndex &) const
{
    return kColumns;
}

QVariant ItemModelSms::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const headers[kColumns] = {"Date", "Flag", "Contact", "Content"};
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

QModelIndexList ItemModelSms::match(const QModelIndex &start, int role, const QVariant &value, int hits,
                                    Qt::MatchFlags flags) const
{
    const QString text = value.toString();
    const bool typed = start.isValid() && start.model() == this && role == Qt::DisplayRole
        && (flags & 0x0F) == Qt::MatchStartsWith && !text.isEmpty() && (hits > 0 || hits == -1);
    if (!typed)
        return QAbstractItemModel::match(start, role, value, hits, flags);
    const int column = start.column();
    const Qt::CaseSensitivity sensitivity = flags & Qt::MatchCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool wrap = flags & Qt::MatchWrap;
    // Only a search from the top or with wrap-around reads every row.
    const bool everyRow = wrap || start.row() == 0;
    if (everyRow && m_unmatched.column == column && m_unmatched.sensitivity == sensitivity
        && text.startsWith(m_unmatched.text))
        return QModelIndexList();

    // A text starts with what was typed only if its first unit starts with
    // the first typed unit, by the same comparison; the other rows are not
    // read. Each first unit is compared once.
    const QVector<QChar> &firsts = firstUnits(column);
    const QString typedFirst = text.left(1);
    std::vector<qint8> firstStarts(0x10000, -1);
    QModelIndexList found;
    int from = start.row();
    int to = m_messages.size();
    for (int pass = 0; pass < (wrap ? 2 : 1); ++pass) {
        for (int row = from; row < to && (hits == -1 || found.size() < hits); ++row) {
            const QChar first = firsts.at(row);
            // Null: an empty text, or one that starts with U+0000; read it.
            if (!first.isNull()) {
                qint8 &starts = firstStarts[first.unicode()];
                if (starts < 0)
                    starts = QString(first).startsWith(typedFirst, sensitivity) ? 1 : 0;
                if (!starts)
                    continue;
            }
            const QModelIndex candidate = index(row, column);
            ++m_searchedTexts;
            if (data(candidate, role).toString().startsWith(text, sensitivity))
                found.append(candidate);
        }
        from = 0;
        to = start.row();
    }
    if (everyRow && found.isEmpty())
        m_unmatched = {column, sensitivity, text};
    return found;
}

const QVector<QChar> &ItemModelSms::firstUnits(int column) const
{
    auto built = m_firstUnits.find(column);
    if (built != m_firstUnits.end())
        return built.value();
    QVector<QChar> firsts(m_messages.size());
    switch (column) {
    case 0:
        dateFirstUnits(firsts);
        break;
    case 1:
        for (int row = 0; row < firsts.size(); ++row) {
            const _MsgMessage *message = m_messages.at(row);
            if (message && message->item_type == 0)
                firsts[row] = QLatin1Char(message->is_from_me ? 'T' : 'F');
        }
        break;
    case 2:
        contactFirstUnits(firsts);
        break;
    default:
        contentFirstUnits(firsts);
        break;
    }
    return m_firstUnits.insert(column, firsts).value();
}

QChar ItemModelSms::shownFirstUnit(int row, int column) const
{
    ++m_searchedTexts;
    const QString shown = data(index(row, column), Qt::DisplayRole).toString();
    return shown.isEmpty() ? QChar() : shown.at(0);
}

// A short date-and-time format that starts with a field of the date or with
// literal text gives the dates of one local day the same first unit: each
// day's text is made once. The local day comes from the offset from UTC,
// which is looked up once per quarter hour of UTC (no zone moves its clocks
// inside one) and, where it differs at the quarter's two ends, per date.
void ItemModelSms::dateFirstUnits(QVector<QChar> &firsts) const
{
    const QString format = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
    const bool byDay = !format.isEmpty() && !QStringLiteral("hHmszaAt").contains(format.at(0));
    if (!byDay) {
        for (int row = 0; row < firsts.size(); ++row)
            firsts[row] = shownFirstUnit(row, 0);
        return;
    }
    const int quarter = 900;
    const int day = 86400;
    QHash<qint64, QChar> dayFirsts;
    qint64 knownQuarter = std::numeric_limits<qint64>::min();
    int quarterOffset = 0;
    bool steadyQuarter = false;
    for (int row = 0; row < firsts.size(); ++row) {
        const _MsgMessage *message = m_messages.at(row);
        if (!message)
            continue;
        const int date = message->date;
        const qint64 q = date >= 0 ? date / quarter : (qint64(date) - quarter + 1) / quarter;
        if (q != knownQuarter) {
            knownQuarter = q;
            const qint64 first = q * quarter;
            const qint64 last = first + quarter - 1;
            steadyQuarter = false;
            if (first >= std::numeric_limits<int>::min() && last <= std::numeric_limits<int>::max()) {
                const QDateTime begins = appleTimeAtLocalOffset(int(first));
                const QDateTime ends = appleTimeAtLocalOffset(int(last));
                steadyQuarter = begins.isValid() && ends.isValid() && begins.offsetFromUtc() == ends.offsetFromUtc();
                quarterOffset = begins.offsetFromUtc();
            }
        }
        qint64 localDay;
        if (steadyQuarter) {
            const qint64 local = qint64(date) + quarterOffset;
            localDay = local >= 0 ? local / day : (local - day + 1) / day;
        } else {
            const QDateTime shown = appleTimeAtLocalOffset(date);
            if (!shown.isValid()) {
                firsts[row] = shownFirstUnit(row, 0);
                continue;
            }
            localDay = shown.date().toJulianDay() - QDate(2001, 1, 1).toJulianDay();
        }
        auto known = dayFirsts.constFind(localDay);
        if (known == dayFirsts.constEnd())
            known = dayFirsts.insert(localDay, shownFirstUnit(row, 0));
        firsts[row] = known.value();
    }
}

// The contact's text depends only on the conversation, the sender and
// whether the row is a system item: each such trio's text is made once.
void ItemModelSms::contactFirstUnits(QVector<QChar> &firsts) const
{
    struct Key
    {
        const void *chat;
        const void *handle;
        bool system;
        bool operator==(const Key &other) const
        {
            return chat == other.chat && handle == other.handle && system == other.system;
        }
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const
        {
            return std::hash<const void *>()(key.chat) * 31 + std::hash<const void *>()(key.handle) * 7 + key.system;
        }
    };
    std::unordered_map<Key, QChar, KeyHash> known;
    for (int row = 0; row < firsts.size(); ++row) {
        const _MsgMessage *message = m_messages.at(row);
        if (!message)
            continue;
        const bool system = message->item_type != 0;
        const Key key{message->chat, system ? nullptr : message->handle, system};
        auto found = known.find(key);
        if (found == known.end())
            found = known.emplace(key, shownFirstUnit(row, 2)).first;
        firsts[row] = found->second;
    }
}

// A message's text that starts, past spaces and attachment marks, with an
// ASCII character followed by another is shown from that character: no
// emoji starts with it and nothing precedes it. Other rows' texts are made.
void ItemModelSms::contentFirstUnits(QVector<QChar> &firsts) const
{
    const QChar mark(0xFFFC); // the attachment places, which the text drops
    for (int row = 0; row < firsts.size(); ++row) {
        const _MsgMessage *message = m_messages.at(row);
        if (!message)
            continue;
        const QString &text = message->text;
        QChar first;
        if (message->item_type == 0 && !text.isEmpty()) {
            int at = 0;
            while (at < text.size() && (text.at(at) == mark || text.at(at).isSpace()))
                ++at;
            int next = at + 1;
            while (next < text.size() && text.at(next) == mark)
                ++next;
            if (next < text.size() && text.at(at).unicode() < 0x80 && text.at(next).unicode() < 0x80)
                first = text.at(at);
        }
        firsts[row] = first.isNull() ? shownFirstUnit(row, contentColumn) : first;
    }
}

void ItemModelSms::setMessages(const MsgMessageList &list)
{
    beginResetModel();
    m_messages = list;
    m_unmatched = Unmatched();
    m_firstUnits.clear();
    m_searchedTexts = 0;
    endResetModel();
}

void ItemModelSms::clear()
{
    setMessages(MsgMessageList());
}

QModelIndex ItemModelSms::indexOfRow(int row) const
{
    if (row < 0 || row >= m_messages.size())
        return QModelIndex();
    return createIndex(row, 0, m_messages.at(row));
}

_MsgMessage *ItemModelSms::messageOf(const QModelIndex &index)
{
    return index.isValid() && index.column() == 0 ? static_cast<_MsgMessage *>(index.internalPointer()) : nullptr;
}

QVariant ItemModelSms::displayText(const _MsgMessage *message, int column) const
{
    switch (column) {
    case 0:
        return QLocale::system().toString(appleTimeAtLocalOffset(message->date), QLocale::ShortFormat);
    case 1:
        if (message->item_type != 0)
            return QString();
        return message->is_from_me ? QStringLiteral("To") : QStringLiteral("From");
    case 2:
        if (message->item_type != 0)
            return message->chat ? message->chat->displayName(false) : QString();
        return message->senderLabel();
    case contentColumn:
        // The beginning of listText(), which the search still reads whole.
        return replaceEmojiStart(message->describe(), kContentUnits, emojiTag, nullptr);
    default:
        return QVariant();
    }
}

QVariant ItemModelSms::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_messages.size() || index.column() >= kColumns)
        return QVariant();
    const _MsgMessage *message = m_messages.at(index.row());
    if (!message)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return displayText(message, index.column());
    case Qt::DecorationRole:
        if (index.column() == 0)
            return messagePicture(message);
        return QVariant();
    case Qt::BackgroundRole:
        return message->is_from_me ? QBrush(QColor(245, 255, 226)) : QBrush(QColor(255, 255, 255));
    case Qt::ForegroundRole:
        if (message->isDeleted)
            return QColor(255, 0, 0, 255);
        return QVariant();
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    default:
        return QVariant();
    }
}

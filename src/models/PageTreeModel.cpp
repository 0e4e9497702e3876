/*
 * Keeps notebooks and pages as one flat list of rows in tree order, where the depths tell which
 * rows lie below which. Input from the store or from script becomes rows, which rebuildRows groups
 * by notebook, sorts, flattens and swaps in; refreshDerivedState then derives hasChildren and
 * rowVisible. Expanded flags live in the rows and in m_stored, the map written to the store under
 * m_storedScope. m_storedMirrorsRows tells whether one key of that map can be patched,
 * m_storedPending whether it waits to be written. loadFromStore skips the read or the rebuild when
 * stamp or key show no change.
 */
#include "PageTreeModel.h"

#include "DataStore.h"

#include <QCollator>
#include <QHashFunctions>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vorn::ui {

namespace {

namespace key {
const QString kind = QStringLiteral("kind");
const QString pageId = QStringLiteral("pageId");
const QString notebookId = QStringLiteral("notebookId");
const QString title = QStringLiteral("title");
const QString name = QStringLiteral("name");
const QString parentId = QStringLiteral("parentId");
const QString expanded = QStringLiteral("expanded");
const QString depth = QStringLiteral("depth");
const QString sortOrder = QStringLiteral("sortOrder");
const QString createdAt = QStringLiteral("createdAt");
const QString updatedAt = QStringLiteral("updatedAt");
const QString hasChildren = QStringLiteral("hasChildren");
const QString rowVisible = QStringLiteral("rowVisible");
} // namespace key

const QString kPage = QStringLiteral("page");
const QString kNotebook = QStringLiteral("notebook");
const QString kAlphabetical = QStringLiteral("alphabetical");
const QString kUpdatedAt = QStringLiteral("updatedAt");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kPageKeyPrefix = QStringLiteral("page:");
const QString kNotebookKeyPrefix = QStringLiteral("notebook:");

// Role names in role order: role 257 + i is kRoleNames[i].
const QString* const kRoleNames[] = {
    &key::kind,      &key::pageId,    &key::notebookId, &key::title,
    &key::parentId,  &key::expanded,  &key::depth,      &key::sortOrder,
    &key::createdAt, &key::updatedAt, &key::hasChildren, &key::rowVisible,
};
// The name table is read at role - kFirstRole, so the roles from KindRole to RowVisibleRole must
// run without a gap and in the table's order. A role added in one place alone would shift the
// names or read past the table.
constexpr int kFirstRole = PageTreeModel::KindRole;
constexpr int kLastRole = PageTreeModel::RowVisibleRole;

// A page row may carry its notebook's id as well, so the page id is asked first; the notebook id
// serves rows without one.
const QString& rowId(const PageTreeModel::TreeRow& row)
{
    return row.pageId.isEmpty() ? row.notebookId : row.pageId;
}

// QString::localeAwareCompare compares a string with an empty one as plain
// text; collation keys do the same only for that case.
int collate(const QString& a, const QCollatorSortKey& aKey, const QString& b,
            const QCollatorSortKey& bKey)
{
    if (a.isEmpty() || b.isEmpty())
        return QString::compare(a, b, Qt::CaseSensitive);
    return aKey.compare(bKey);
}

// The same order without keys, for the rare comparisons of ids.
int collate(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return QString::compare(a, b, Qt::CaseSensitive);
    return QCollator::defaultCompare(a, b);
}

// A row ready for sorting: its title's collation key is made once per
// rebuild, so the comparisons of a sort neither lower-case nor collate
// titles again. Ids decide only between equal titles.
struct SortEntry {
    // The order of these members matters: foldedTitle is made from row, and titleKey from
    // foldedTitle. The constructor reads row and not its argument, which has been moved from by
    // then.
    PageTreeModel::TreeRow row;
    QString foldedTitle;
    QCollatorSortKey titleKey;

    explicit SortEntry(PageTreeModel::TreeRow r)
        : row(std::move(r))
        , foldedTitle(row.title.toLower())
        , titleKey(QCollator::defaultSortKey(foldedTitle))
    {
    }
};

// Must order rows as compareAlpha does, or sortedInsertIndex would place a page elsewhere than the
// next rebuild does. "Apple" and "apple" fold to the same text, so their ids decide.
int compareAlphaEntries(const SortEntry& a, const SortEntry& b)
{
    const int byTitle = collate(a.foldedTitle, a.titleKey, b.foldedTitle, b.titleKey);
    if (byTitle != 0)
        return byTitle;
    return collate(rowId(a.row), rowId(b.row));
}

// Sorts indexes into the entries, so the rows with their texts and keys stay where they are. The
// entries are held by reference and must outlive the ordering.
class Ordering {
public:
    explicit Ordering(const std::vector<SortEntry>& entries, const QString& sortMode)
        : m_entries(entries), m_mode(PageTreeModel::normalizedSortMode(sortMode))
    {
    }

    bool operator()(int a, int b) const { return compare(m_entries[a], m_entries[b]) < 0; }

    void sort(QList<int>& indexes) const { std::sort(indexes.begin(), indexes.end(), *this); }

private:
    int compare(const SortEntry& a, const SortEntry& b) const
    {
        if (m_mode == kAlphabetical)
            return compareAlphaEntries(a, b);
        // m_mode is normalised, so what is neither alphabetical nor by update is by creation.
        const bool updated = m_mode == kUpdatedAt;
        const QString& aTime = updated ? a.row.updatedAt : a.row.createdAt;
        const QString& bTime = updated ? b.row.updatedAt : b.row.createdAt;
        // Later first; the empty text sorts before every timestamp, so an
        // empty one lands last.
        if (const int byTime = QString::compare(bTime, aTime, Qt::CaseSensitive); byTime != 0)
            return byTime;
        if (const int byTitle = compareAlphaEntries(a, b); byTitle != 0)
            return byTitle;
        // Reached when time, title and id are all equal. Compared rather than subtracted, as the
        // difference of two ints can overflow.
        return a.row.sortOrder < b.row.sortOrder ? -1 : (a.row.sortOrder > b.row.sortOrder ? 1 : 0);
    }

    const std::vector<SortEntry>& m_entries;
    QString m_mode;
};

// A node without a stored flag counts as expanded, so a new page or notebook starts open.
bool expandedFor(const QVariantMap& states, const QString& nodeKey)
{
    const auto found = states.constFind(nodeKey);
    return found == states.constEnd() || found->toBool();
}

// Flattens the pages of one notebook (or the loose pages) below `level`.
// Each page is emitted once, under its parent when that is a page of the same
// group, else at the group's top. Pages that no top-level page reaches (their
// parents form a loop) are placed at the top as well, so that every page of
// the group keeps a row: the page tree saves its rows as the whole tree.
class GroupEmitter {
public:
    GroupEmitter(std::vector<SortEntry>& pages, const Ordering& ordering,
                 const QVariantMap& states, QList<PageTreeModel::TreeRow>& out)
        : m_pages(pages), m_ordering(ordering), m_states(states), m_out(out)
    {
    }

    void emitGroup(const QList<int>& group, int level, const QString& notebookId)
    {
        // The ids a parent can be found under. Pages without an id are left out, as no page can
        // name them as its parent.
        QSet<QString> ids;
        ids.reserve(group.size());
        for (int page : group) {
            if (!m_pages[page].row.pageId.isEmpty())
                ids.insert(m_pages[page].row.pageId);
        }

        // One emitter serves the groups in turn, so children of the group before must not remain
        // here.
        m_children.clear();
        QList<int> topLevel;
        for (int page : group) {
            const QString& parentId = m_pages[page].row.parentId;
            if (parentId.isEmpty() || !ids.contains(parentId))
                topLevel.append(page);
            else
                m_children[parentId].append(page);
        }
        for (QList<int>& children : m_children)
            m_ordering.sort(children);
        m_ordering.sort(topLevel);

        m_emitted.clear();
        m_emitted.reserve(group.size());
        for (int page : std::as_const(topLevel))
            emitSubtree(page, level, notebookId);

        // The indexes in a group are distinct, so a smaller count means some pages were not
        // reached. If A and B are each other's parent, neither is at the top: here A is emitted at
        // level, B under it, and the turn of B then finds it already emitted.
        if (m_emitted.size() < group.size()) {
            QList<int> unreached;
            for (int page : group) {
                if (!m_emitted.contains(page))
                    unreached.append(page);
            }
            m_ordering.sort(unreached);
            for (int page : std::as_const(unreached))
                emitSubtree(page, level, notebookId);
        }
    }

private:
    // Depth-first with an explicit stack: a deep tree cannot exhaust the
    // call stack, and a page already emitted is never emitted again.
    void emitSubtree(int root, int level, const QString& notebookId)
    {
        std::vector<std::pair<int, int>> stack{{root, level}};
        while (!stack.empty()) {
            const auto [page, depth] = stack.back();
            stack.pop_back();
            if (m_emitted.contains(page))
                continue;
            m_emitted.insert(page);

            PageTreeModel::TreeRow row = m_pages[page].row;
            // The depth comes from the place in the tree and replaces the one the page was read
            // with.
            row.depth = depth;
            row.notebookId = notebookId;
            row.expanded = expandedFor(m_states, kPageKeyPrefix + row.pageId);
            m_out.append(row);

            if (row.pageId.isEmpty())
                continue;
            const auto children = m_children.constFind(row.pageId);
            if (children == m_children.constEnd())
                continue;
            // Pushed in reverse because the last one pushed is taken first: for children a, b the
            // stack gets b, then a, and a comes out with its whole subtree before b.
            for (auto child = children->crbegin(); child != children->crend(); ++child) {
                if (!m_emitted.contains(*child))
                    stack.emplace_back(*child, depth + 1);
            }
        }
    }

    std::vector<SortEntry>& m_pages;
    const Ordering& m_ordering;
    const QVariantMap& m_states;
    QList<PageTreeModel::TreeRow>& m_out;
    QHash<QString, QList<int>> m_children;
    QSet<int> m_emitted;
};

} // namespace

PageTreeModel::PageTreeModel(QObject* parent) : QAbstractListModel(parent) {}

int PageTreeModel::rowCount(const QModelIndex& parent) const
{
    // The tree is flat to Qt: a valid parent has no rows, as a list model must answer, and nesting
    // shows in DepthRole alone.
    return parent.isValid() ? 0 : count();
}

QVariant PageTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const TreeRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case KindRole:
        return row.kind;
    case PageIdRole:
        return row.pageId;
    case NotebookIdRole:
        return row.notebookId;
    case ParentIdRole:
        return row.parentId;
    case ExpandedRole:
        return row.expanded;
    case DepthRole:
        return row.depth;
    case SortOrderRole:
        return row.sortOrder;
    case CreatedAtRole:
        return row.createdAt;
    case UpdatedAtRole:
        return row.updatedAt;
    case HasChildrenRole:
        return row.hasChildren;
    case RowVisibleRole:
        return row.rowVisible;
    default:
        return {};
    }
}

bool PageTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.model() != this || index.row() >= count())
        return false;
    TreeRow& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        row.kind = value.toString();
        break;
    case PageIdRole:
        row.pageId = value.toString();
        break;
    case NotebookIdRole:
        row.notebookId = value.toString();
        break;
    case TitleRole:
        row.title = value.toString();
        break;
    case ParentIdRole:
        row.parentId = value.toString();
        break;
    case ExpandedRole:
        row.expanded = value.toBool();
        break;
    case DepthRole:
        row.depth = value.toInt();
        break;
    case SortOrderRole:
        row.sortOrder = value.toInt();
        break;
    case CreatedAtRole:
        row.createdAt = value.toString();
        break;
    case UpdatedAtRole:
        row.updatedAt = value.toString();
        break;
    case HasChildrenRole:
        row.hasChildren = value.toBool();
        break;
    case RowVisibleRole:
        row.rowVisible = value.toBool();
        break;
    default:
        return false;
    }
    // Brings the new value into range after the write: a depth of -2 becomes 0 and an unknown kind
    // becomes a page. hasChildren and rowVisible are not worked out again here, nor in insert and
    // remove; that waits for the next refreshDerivedState.
    row = normalize(row);
    // A flag or identity changed outside a recorded fold: the stored map is
    // made afresh at the next recording.
    if (role == ExpandedRole || role == KindRole || role == PageIdRole || role == NotebookIdRole)
        m_storedMirrorsRows = false;
    emit dataChanged(index, index, {role});
    return true;
}

Qt::ItemFlags PageTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QHash<int, QByteArray> PageTreeModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int role = kFirstRole; role <= kLastRole; ++role)
        names.insert(role, kRoleNames[role - kFirstRole]->toUtf8());
    return names;
}

QVariantMap PageTreeModel::get(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return toVariantMap(m_rows.at(index));
}

void PageTreeModel::setProperty(int index, const QString& property, const QVariant& value)
{
    const int role = roleForPropertyName(property);
    if (role < 0)
        return;
    // An index out of range gives an invalid model index, which setData refuses, so it needs no
    // check here.
    setData(this->index(index, 0), value, role);
}

void PageTreeModel::insert(int index, const QVariantMap& row)
{
    // An index out of range goes to the nearest end: -1 inserts first, and 99 in a list of three
    // appends.
    const int position = std::clamp(index, 0, count());
    beginInsertRows(QModelIndex(), position, position);
    m_rows.insert(position, fromVariantMap(row));
    endInsertRows();
    m_storedMirrorsRows = false;
    emit countChanged();
}

void PageTreeModel::append(const QVariantMap& row)
{
    insert(count(), row);
}

void PageTreeModel::remove(int index, int count)
{
    if (count < 1 || index < 0 || index >= this->count())
        return;
    // Removing 10 rows from index 4 of 6 gives last = min(14, 6) - 1 = 5, so rows 4 and 5 go. Rows
    // below a removed one are not taken along; the caller's count must include them.
    const int last = std::min(index + count, this->count()) - 1;
    beginRemoveRows(QModelIndex(), index, last);
    m_rows.remove(index, last - index + 1);
    endRemoveRows();
    m_storedMirrorsRows = false;
    emit countChanged();
}

void PageTreeModel::clear()
{
    // An empty list is left alone, so views see no needless reset and no count signal.
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    m_storedMirrorsRows = false;
    emit countChanged();
}

QVariantList PageTreeModel::pageListEntries() const
{
    QVariantList entries;
    entries.reserve(m_rows.size());
    // An id that stands in several rows yields one entry, made from its first row; the entries
    // follow row order.
    QSet<QString> seen;
    for (const TreeRow& row : m_rows) {
        if (row.kind != kPage || seen.contains(row.pageId))
            continue;
        seen.insert(row.pageId);
        entries.append(QVariantMap{{key::pageId, row.pageId},
                                   {key::notebookId, row.notebookId},
                                   {key::title, row.title},
                                   {key::depth, row.depth},
                                   {key::parentId, row.parentId},
                                   {key::sortOrder, row.sortOrder}});
    }
    return entries;
}

QStringList PageTreeModel::pageIds() const
{
    QStringList ids;
    ids.reserve(m_rows.size());
    QSet<QString> seen;
    for (const TreeRow& row : m_rows) {
        // The same test as in pageListEntries, so both lists agree entry for entry.
        if (row.kind != kPage || seen.contains(row.pageId))
            continue;
        seen.insert(row.pageId);
        ids.append(row.pageId);
    }
    return ids;
}

int PageTreeModel::indexOfPageId(const QString& pageId) const
{
    // Without this an empty id would match a page row that has none.
    if (pageId.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (m_rows.at(i).kind == kPage && m_rows.at(i).pageId == pageId)
            return i;
    }
    return -1;
}

int PageTreeModel::indexOfNotebookId(const QString& notebookId) const
{
    if (notebookId.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (m_rows.at(i).kind == kNotebook && m_rows.at(i).notebookId == notebookId)
            return i;
    }
    return -1;
}

namespace {

// Leaves the flags for later: the emitter sets expanded, and refreshDerivedState sets hasChildren
// and rowVisible once the row has its place.
PageTreeModel::TreeRow pageRow(const DataStore::TreePage& page)
{
    PageTreeModel::TreeRow row;
    row.kind = kPage;
    row.pageId = page.pageId;
    row.notebookId = page.notebookId;
    row.title = page.title;
    row.parentId = page.parentId;
    row.depth = std::max(page.depth, 0);
    row.sortOrder = page.sortOrder;
    row.createdAt = page.createdAt;
    row.updatedAt = page.updatedAt;
    return row;
}

PageTreeModel::TreeRow notebookRow(const DataStore::TreeNotebook& notebook)
{
    PageTreeModel::TreeRow row;
    row.kind = kNotebook;
    row.notebookId = notebook.notebookId;
    row.title = notebook.name;
    row.sortOrder = notebook.sortOrder;
    row.createdAt = notebook.createdAt;
    row.updatedAt = notebook.updatedAt;
    return row;
}

// The store's pages and notebooks as rows; empty lists when it cannot be
// read (the store reports that), as its own lists would be.
void readStoreRows(DataStore& store, QList<PageTreeModel::TreeRow>* pages, QList<PageTreeModel::TreeRow>* notebooks)
{
    QList<DataStore::TreePage> storedPages;
    QList<DataStore::TreeNotebook> storedNotebooks;
    store.readTreePages(&storedPages);
    store.readTreeNotebooks(&storedNotebooks);
    pages->clear();
    pages->reserve(storedPages.size());
    for (const DataStore::TreePage& page : std::as_const(storedPages))
        pages->append(pageRow(page));
    notebooks->clear();
    notebooks->reserve(storedNotebooks.size());
    for (const DataStore::TreeNotebook& notebook : std::as_const(storedNotebooks))
        notebooks->append(notebookRow(notebook));
}

// Node key to flag, built in key order so that each insert lands at the end.
QVariantMap flagsByNodeKey(const QList<PageTreeModel::TreeRow>& rows)
{
    std::vector<std::pair<QString, bool>> entries;
    entries.reserve(rows.size());
    for (const PageTreeModel::TreeRow& row : rows)
        entries.emplace_back(PageTreeModel::nodeKeyForParts(row.kind, row.pageId, row.notebookId), row.expanded);
    // Stable, so rows with the same key stay in row order and the last of them is the last row;
    // the loop below relies on that.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QVariantMap map;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // A repeated key keeps its last row's flag, as inserting in row order would.
        if (std::next(it) != entries.cend() && std::next(it)->first == it->first)
            continue;
        map.insert(map.cend(), it->first, it->second);
    }
    return map;
}

QVariantMap cleanedExpansionState(const QVariantMap& state)
{
    QVariantMap cleaned;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        // Drops empty keys and turns each value into a plain bool. The source map is walked in key
        // order, so the end is the right hint here too.
        if (!it.key().isEmpty())
            cleaned.insert(cleaned.cend(), it.key(), it.value().toBool());
    }
    return cleaned;
}

} // namespace

void PageTreeModel::rebuildFromStore(QObject* store, const QVariantMap& expandedStateByNodeKey,
                                     const QString& sortMode)
{
    // With no usable store the lists stay empty and the rebuild clears the model, whereas
    // loadFromStore leaves the rows alone and answers ok = false.
    auto* dataStore = qobject_cast<DataStore*>(store);
    QList<TreeRow> pages;
    QList<TreeRow> notebooks;
    if (dataStore)
        readStoreRows(*dataStore, &pages, &notebooks);
    rebuildRows(std::move(pages), std::move(notebooks), expandedStateByNodeKey, sortMode);
}

QString PageTreeModel::snapshotKey(const QList<TreeRow>& pages, const QList<TreeRow>& notebooks,
                                  bool includeSortTimestamps)
{
    // The key is only ever compared with keys of this process, so a fast
    // hash of the process's own seed does: a cryptographic one cost a
    // large tree's load several milliseconds.
    QByteArray bytes;
    // Sets aside 160 bytes a row to avoid repeated growth; longer rows just make the buffer grow.
    bytes.reserve((pages.size() + notebooks.size()) * 160);
    auto addUnit = [&bytes](char16_t unit) { bytes.append(reinterpret_cast<const char*>(&unit), 2); };
    // Each text is closed by a unit of its own, so neighbouring fields do not run together: "ab",
    // "c" and "a", "bc" give different bytes.
    auto addText = [&bytes, &addUnit](const QString& text) {
        bytes.append(reinterpret_cast<const char*>(text.constData()), text.size() * 2);
        addUnit(0x1F);
    };
    // Rows in id order (then by every field, for a repeated id), so the key
    // does not depend on the order the store lists them in.
    auto add = [&](const QList<TreeRow>& rows, bool page) {
        // Holds the same fields as are written to the bytes below, so rows that tie here write
        // equal bytes and their order does not matter. A field added to one must be added to the
        // other.
        auto fields = [page, includeSortTimestamps](const TreeRow& row) {
            return std::make_tuple(page ? row.pageId : row.notebookId, page ? row.notebookId : row.title,
                                   page ? row.parentId : QString(), page ? row.title : QString(),
                                   page ? row.sortOrder : 0, includeSortTimestamps ? row.updatedAt : QString(),
                                   includeSortTimestamps ? row.createdAt : QString());
        };
        std::vector<int> order(rows.size());
        for (int i = 0; i < static_cast<int>(order.size()); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const QString& aId = page ? rows.at(a).pageId : rows.at(a).notebookId;
            const QString& bId = page ? rows.at(b).pageId : rows.at(b).notebookId;
            // Ids are compared by reference first; the tuples, which copy their texts, are built
            // for repeated ids alone.
            if (const int byId = QString::compare(aId, bId); byId != 0)
                return byId < 0;
            return fields(rows.at(a)) < fields(rows.at(b));
        });
        for (int i : order) {
            const TreeRow& row = rows.at(i);
            // The depth is left out because a rebuild works it out from the parents. Expanded
            // flags are left out too, so folding a row does not change the key.
            if (page) {
                addText(row.pageId);
                addText(row.notebookId);
                addText(row.parentId);
                addText(row.title);
                addText(QString::number(row.sortOrder));
            } else {
                addText(row.notebookId);
                addText(row.title);
            }
            if (includeSortTimestamps) {
                addText(row.updatedAt);
                addText(row.createdAt);
            }
            addUnit(0x1E);
        }
    };
    add(pages, true);
    addUnit(0x1D);
    add(notebooks, false);
    // The key is both counts and two hashes of the same bytes, one with the seed and one with its
    // complement, which makes a chance match less likely than one hash would. Three pages and one
    // notebook give "3:1:" and then the padded hex digits.
    const size_t seed = QHashSeed::globalSeed();
    return QStringLiteral("%1:%2:%3%4")
        .arg(pages.size())
        .arg(notebooks.size())
        .arg(qHashBits(bytes.constData(), size_t(bytes.size()), seed), 16, 16, QLatin1Char('0'))
        .arg(qHashBits(bytes.constData(), size_t(bytes.size()), ~seed), 16, 16, QLatin1Char('0'));
}

QVariantMap PageTreeModel::loadFromStore(QObject* store, bool storedWins, const QString& sortMode,
                                         const QString& previousKey, bool includeSortTimestamps)
{
    auto* dataStore = qobject_cast<DataStore*>(store);
    if (!dataStore)
        return {{QStringLiteral("ok"), false}};
    qint64 readMs = 0;
    // readMs is captured by reference, so a result made after the read carries the measured time,
    // and the early return below reports 0.
    auto result = [&readMs](const QString& key, bool rebuilt, int pageCount, int notebookCount) {
        return QVariantMap{{QStringLiteral("ok"), true},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("rebuilt"), rebuilt},
                           {QStringLiteral("readMs"), readMs},
                           {QStringLiteral("pageCount"), pageCount},
                           {QStringLiteral("notebookCount"), notebookCount}};
    };
    // Nothing written anywhere since the last load, whose key the caller
    // still holds: a read would give that key again.
    const QString stamp = dataStore->changeStamp();
    // An empty stamp or key does not count as a match, and a key made with times does not stand
    // for one made without. sortMode takes no part: to sort unchanged data anew the caller passes
    // an empty previousKey, which forces the rebuild.
    if (!stamp.isEmpty() && stamp == m_loadStamp && !previousKey.isEmpty() && previousKey == m_loadKey
        && includeSortTimestamps == m_loadWithTimes) {
        // Rows may have been edited one by one since the last load, so their derived flags are
        // brought up to date even without a rebuild.
        refreshDerivedState();
        return result(previousKey, false, m_loadPageCount, m_loadNotebookCount);
    }

    QList<TreeRow> pages;
    QList<TreeRow> notebooks;
    QElapsedTimer readClock;
    readClock.start();
    readStoreRows(*dataStore, &pages, &notebooks);
    readMs = readClock.elapsed();
    const QString snapshot = snapshotKey(pages, notebooks, includeSortTimestamps);
    // This stamp was taken before the read. A write that falls between the two leaves an old stamp
    // with newer rows, and the next load then reads again instead of overlooking it.
    m_loadStamp = stamp;
    m_loadKey = snapshot;
    m_loadWithTimes = includeSortTimestamps;
    m_loadPageCount = static_cast<int>(pages.size());
    m_loadNotebookCount = static_cast<int>(notebooks.size());
    const bool rebuilt = snapshot != previousKey;
    if (rebuilt) {
        QVariantMap merged;
        if (storedWins && m_rows.isEmpty()) {
            merged = m_stored; // the first load: nothing on screen to merge
        } else if (storedWins) {
            // The rows go in first and the stored map overwrites them: a row open on screen but
            // stored as closed ends closed. Nodes known to one side alone keep the flag they have
            // there.
            merged = flagsByNodeKey(m_rows);
            for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it)
                merged.insert(it.key(), it.value().toBool());
        } else {
            // The other way round: what is on screen overwrites the stored flags, and stored nodes
            // that have no row now keep theirs.
            merged = m_stored;
            for (const TreeRow& row : std::as_const(m_rows))
                merged.insert(nodeKeyForParts(row.kind, row.pageId, row.notebookId), row.expanded);
        }
        rebuildRows(std::move(pages), std::move(notebooks), merged, sortMode);
    } else {
        refreshDerivedState();
    }
    return result(snapshot, rebuilt, m_loadPageCount, m_loadNotebookCount);
}

QVariantMap PageTreeModel::expansionState() const
{
    return flagsByNodeKey(m_rows);
}

void PageTreeModel::setStoredExpansionState(const QVariantMap& state)
{
    // Does not mark the map for writing; keepExpansionState is the variant that does.
    m_stored = cleanedExpansionState(state);
    m_storedMirrorsRows = false;
    emit storedExpansionStateChanged();
}

void PageTreeModel::setStoredExpansionScope(const QString& scope)
{
    if (scope == m_storedScope)
        return;
    m_storedScope = scope;
    emit storedExpansionScopeChanged();
}

bool PageTreeModel::readStoredExpansionState(QObject* store, const QString& scope)
{
    auto* dataStore = qobject_cast<DataStore*>(store);
    // The store gives its map cleaned already.
    m_stored = dataStore ? dataStore->pageTreeExpansionState(scope) : QVariantMap();
    // The map read need not cover the same nodes as the rows, so the next recorded fold makes it
    // afresh from them.
    m_storedMirrorsRows = false;
    emit storedExpansionStateChanged();
    setStoredExpansionScope(scope);
    // What was just read needs no writing back. Flags still waiting are replaced by the map read
    // here, so they must be written before another scope is read.
    m_storedPending = false;
    return !m_stored.isEmpty();
}

void PageTreeModel::keepExpansionState(const QVariantMap& state)
{
    setStoredExpansionState(state);
    m_storedPending = true;
}

void PageTreeModel::keepRowExpansionState()
{
    m_stored = flagsByNodeKey(m_rows);
    m_storedMirrorsRows = true;
    m_storedPending = true;
    emit storedExpansionStateChanged();
}

// While the map mirrors the rows a fold costs one insert; after any other change the first fold
// pays for a whole new map, and those after it are cheap again.
void PageTreeModel::recordStoredFlag(const TreeRow& row)
{
    if (!m_storedMirrorsRows) {
        keepRowExpansionState();
        return;
    }
    m_stored.insert(nodeKeyForParts(row.kind, row.pageId, row.notebookId), row.expanded);
    m_storedPending = true;
}

bool PageTreeModel::writeStoredExpansionState(QObject* store)
{
    auto* dataStore = qobject_cast<DataStore*>(store);
    // Without a store or a scope the mark stays set, so a later call can still write the map.
    if (!dataStore || !m_storedPending || m_storedScope.isEmpty())
        return false;
    // Cleared before the store is called, so that a fold recorded during the call would stay
    // marked for the next write.
    m_storedPending = false;
    dataStore->setPageTreeExpansionState(m_storedScope, m_stored);
    return true;
}

bool PageTreeModel::setExpandedAt(int index, bool expanded)
{
    if (index < 0 || index >= count())
        return false;
    TreeRow& row = m_rows[index];
    // A row without children has nothing to fold, and an unchanged flag is no change: neither
    // signals nor marks the map for writing.
    if (!row.hasChildren || row.expanded == expanded)
        return false;
    row.expanded = expanded;
    emit dataChanged(this->index(index), this->index(index), {ExpandedRole});
    // Folding changes rowVisible of the rows below, so this must follow the new flag.
    refreshDerivedState();
    recordStoredFlag(m_rows.at(index));
    emit storedExpansionStateChanged();
    return true;
}

int PageTreeModel::setExpandedForAll(bool expanded)
{
    int changed = 0;
    int first = -1;
    int last = -1;
    // Read once before the loop: a map that mirrors the rows is patched key by key, any other is
    // made whole after the loop, when all the flags are final.
    const bool mirrored = m_storedMirrorsRows;
    for (int i = 0; i < count(); ++i) {
        TreeRow& row = m_rows[i];
        if (row.hasChildren && row.expanded != expanded) {
            row.expanded = expanded;
            ++changed;
            first = first < 0 ? i : first;
            last = i;
            if (mirrored)
                m_stored.insert(nodeKeyForParts(row.kind, row.pageId, row.notebookId), expanded);
        }
    }
    if (changed > 0) {
        // One signal covers the span from the first to the last changed row, with unchanged rows
        // in between: changes in rows 2 and 7 announce 2 to 7.
        emit dataChanged(index(first), index(last), {ExpandedRole});
        refreshDerivedState();
        if (mirrored)
            m_storedPending = true;
        else
            keepRowExpansionState();
        emit storedExpansionStateChanged();
    }
    return changed;
}

// Finds the row where a new page belongs without a rebuild: before the first sibling that sorts
// after it, else behind the last sibling's subtree, else by its parent or notebook. The map must
// carry the depth the page will have, since siblings are matched on depth, parent and notebook.
int PageTreeModel::sortedInsertIndex(const QVariantMap& page, const QString& sortMode) const
{
    const TreeRow fresh = normalize(fromVariantMap(page));
    const QString mode = normalizedSortMode(sortMode);
    auto before = [&](const TreeRow& other) {
        const int c = mode == kAlphabetical ? compareAlpha(fresh, other) : compareTimestampDesc(mode, fresh, other);
        return c < 0;
    };
    const int rows = count();
    int afterLastSibling = -1;
    for (int i = 0; i < rows;) {
        const TreeRow& row = m_rows.at(i);
        if (row.kind == kPage && row.depth == fresh.depth && row.parentId == fresh.parentId
            && row.notebookId == fresh.notebookId) {
            if (before(row))
                return i;
            // Steps over everything below the sibling, so the page cannot land inside another's
            // subtree. For a sibling at row 3 with depth 1 and rows 4 and 5 at depth 2, end is 6.
            int end = i + 1;
            while (end < rows && m_rows.at(end).depth > row.depth)
                ++end;
            afterLastSibling = end;
            i = end;
            continue;
        }
        ++i;
    }
    if (afterLastSibling >= 0)
        return afterLastSibling;
    // A first child goes right below its parent; when the parent has no row, the page goes last.
    if (!fresh.parentId.isEmpty()) {
        const int parent = indexOfPageId(fresh.parentId);
        return parent >= 0 ? parent + 1 : rows;
    }
    // A top page without siblings: a loose one goes before the first notebook, as rebuildRows puts
    // loose pages on top, and one of a notebook goes right below the notebook's row.
    for (int i = 0; i < rows; ++i) {
        const TreeRow& row = m_rows.at(i);
        if (row.kind != kNotebook)
            continue;
        if (fresh.notebookId.isEmpty())
            return i;
        if (row.notebookId == fresh.notebookId)
            return i + 1;
    }
    return rows;
}

int PageTreeModel::findTypeaheadMatch(const QString& query, int startExclusive, bool caseSensitive) const
{
    const int rows = count();
    if (query.isEmpty() || rows == 0)
        return -1;
    // A start out of range becomes -1, so the search begins at row 0.
    const int start = startExclusive >= -1 && startExclusive < rows ? startExclusive : -1;
    for (int step = 1; step <= rows; ++step) {
        // Wraps round and tries the start row last: with 5 rows and start 3 the order is 4, 0, 1,
        // 2, 3. A repeated search thus moves on to the next match and comes back to the same row
        // when it is the sole one.
        const int i = (start + step) % rows;
        const TreeRow& row = m_rows.at(i);
        if (row.kind != kPage || !row.rowVisible)
            continue;
        // The title alone is lower-cased, so without caseSensitive the caller must pass a query in
        // lower case.
        const QString title = caseSensitive ? row.title : row.title.toLower();
        if (title.startsWith(query))
            return i;
    }
    return -1;
}

bool PageTreeModel::hasExpandableRowWithState(bool expanded) const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(),
                       [expanded](const TreeRow& row) { return row.hasChildren && row.expanded == expanded; });
}

void PageTreeModel::rebuild(const QVariantList& pages, const QVariantList& notebooks,
                            const QVariantMap& expandedStateByNodeKey, const QString& sortMode)
{
    QList<TreeRow> pageRows;
    pageRows.reserve(pages.size());
    for (const QVariant& page : pages) {
        TreeRow row = fromVariantMap(page.toMap());
        // The list a map came in decides its kind, whatever the map says.
        row.kind = kPage;
        pageRows.append(normalize(std::move(row)));
    }
    QList<TreeRow> notebookRows;
    notebookRows.reserve(notebooks.size());
    for (const QVariant& notebook : notebooks) {
        TreeRow row = fromVariantMap(notebook.toMap());
        row.kind = kNotebook;
        // A notebook row must hold no page id, or rowId would take that id instead of the
        // notebook's.
        row.pageId.clear();
        row.parentId.clear();
        row.depth = 0;
        notebookRows.append(normalize(std::move(row)));
    }
    rebuildRows(std::move(pageRows), std::move(notebookRows), expandedStateByNodeKey, sortMode);
}

void PageTreeModel::rebuildRows(QList<TreeRow> pages, QList<TreeRow> notebooks,
                                const QVariantMap& expandedStateByNodeKey, const QString& sortMode)
{
    std::vector<SortEntry> pageEntries;
    pageEntries.reserve(pages.size());
    QHash<QString, QList<int>> groups;
    for (TreeRow& row : pages) {
        // Takes the index the entry is about to get, and reads the notebook id before the row is
        // moved away on the next line.
        groups[row.notebookId].append(static_cast<int>(pageEntries.size()));
        pageEntries.emplace_back(std::move(row));
    }

    std::vector<SortEntry> notebookEntries;
    notebookEntries.reserve(notebooks.size());
    for (TreeRow& row : notebooks)
        notebookEntries.emplace_back(std::move(row));

    QList<TreeRow> rows;
    rows.reserve(pages.size() + notebooks.size());
    // Made after all pages are in: the ordering and the emitter refer to these entries by index.
    const Ordering pageOrdering(pageEntries, sortMode);
    GroupEmitter emitter(pageEntries, pageOrdering, expandedStateByNodeKey, rows);

    // Pages without a notebook come first, at depth 0.
    if (const auto loose = groups.constFind(QString()); loose != groups.constEnd())
        emitter.emitGroup(*loose, 0, QString());

    QList<int> notebookOrder;
    notebookOrder.reserve(static_cast<int>(notebookEntries.size()));
    for (int i = 0; i < static_cast<int>(notebookEntries.size()); ++i)
        notebookOrder.append(i);
    Ordering(notebookEntries, sortMode).sort(notebookOrder);

    QSet<QString> emittedGroups;
    for (int i : std::as_const(notebookOrder)) {
        TreeRow row = notebookEntries[i].row;
        // An empty id would name the group of loose pages, which has been emitted above.
        if (row.notebookId.isEmpty())
            continue;
        row.expanded = expandedFor(expandedStateByNodeKey, kNotebookKeyPrefix + row.notebookId);
        rows.append(row);
        // A repeated notebook id shows its pages once, under the first row.
        if (emittedGroups.contains(row.notebookId))
            continue;
        emittedGroups.insert(row.notebookId);
        if (const auto group = groups.constFind(row.notebookId); group != groups.constEnd())
            emitter.emitGroup(*group, 1, row.notebookId);
    }

    // The new rows are complete before the reset begins, so views do not see a half-built list.
    // The derived flags follow after the reset, as their dataChanged speaks of the new rows, and
    // countChanged comes last, when those flags are right.
    beginResetModel();
    m_rows.swap(rows);
    endResetModel();
    m_storedMirrorsRows = false;
    refreshDerivedState();
    emit countChanged();
}

void PageTreeModel::refreshDerivedState()
{
    if (m_rows.isEmpty())
        return;
    // The visibility of each level below the current row, as a stack of the
    // levels written so far; a level never written counts as visible. This
    // keeps the walk linear and small whatever depths the rows carry.
    std::vector<std::pair<qint64, bool>> levels;
    int first = -1;
    int last = -1;
    const int rowCount = count();
    for (int i = 0; i < rowCount; ++i) {
        TreeRow& row = m_rows[i];
        // Wider than int so that depth + 1 cannot overflow at the largest depth.
        const qint64 depth = std::max(row.depth, 0);
        // Levels deeper than this row's children belong to a subtree that has ended.
        while (!levels.empty() && levels.back().first > depth + 1)
            levels.pop_back();
        bool visible = true;
        // Looks for what the nearest row above wrote for this depth. With depths 0, 1, 2, 1 and
        // row 1 folded, row 0 writes level 1 as visible and row 1 writes level 2 as hidden; row 2
        // is then hidden, while row 3 finds level 1 still visible.
        for (auto level = levels.crbegin(); level != levels.crend(); ++level) {
            if (level->first == depth) {
                visible = level->second;
                break;
            }
            if (level->first < depth)
                break;
        }
        // An entry left by an earlier row of the same depth is overwritten, so the stack holds
        // each level once. A hidden row passes on hidden even when it is expanded, so one folded
        // ancestor hides its whole subtree.
        if (!levels.empty() && levels.back().first == depth + 1)
            levels.back().second = visible && row.expanded;
        else
            levels.emplace_back(depth + 1, visible && row.expanded);

        // In tree order a row has children exactly when the next row is deeper.
        const bool hasChildren = i + 1 < rowCount && m_rows.at(i + 1).depth > depth;
        if (row.hasChildren != hasChildren || row.rowVisible != visible) {
            row.hasChildren = hasChildren;
            row.rowVisible = visible;
            first = first < 0 ? i : first;
            last = i;
        }
    }
    // Only the changed span: the filter and the delegates re-read what it covers.
    if (first >= 0)
        emit dataChanged(index(first), index(last), {HasChildrenRole, RowVisibleRole});
}

PageTreeModel::TreeRow PageTreeModel::fromVariantMap(const QVariantMap& map)
{
    TreeRow row;
    const auto kind = map.constFind(key::kind);
    row.kind = kind == map.constEnd() ? kPage : kind->toString();
    row.pageId = map.value(key::pageId).toString();
    row.notebookId = map.value(key::notebookId).toString();
    const auto title = map.constFind(key::title);
    // name is read when the map has no title at all; a title that is present but empty stays
    // empty.
    row.title = title == map.constEnd() ? map.value(key::name).toString() : title->toString();
    row.parentId = map.value(key::parentId).toString();
    const auto expanded = map.constFind(key::expanded);
    // No entry means expanded, as in expandedFor, but an entry that holds no true value means
    // folded. rowVisible below follows the same rule.
    row.expanded = expanded == map.constEnd() || expanded->toBool();
    row.depth = map.value(key::depth).toInt();
    row.sortOrder = map.value(key::sortOrder).toInt();
    row.createdAt = map.value(key::createdAt).toString();
    row.updatedAt = map.value(key::updatedAt).toString();
    row.hasChildren = map.value(key::hasChildren).toBool();
    const auto visible = map.constFind(key::rowVisible);
    row.rowVisible = visible == map.constEnd() || visible->toBool();
    return normalize(std::move(row));
}

QVariantMap PageTreeModel::toVariantMap(const TreeRow& row)
{
    return {
        {key::kind, row.kind},
        {key::pageId, row.pageId},
        {key::notebookId, row.notebookId},
        {key::title, row.title},
        {key::parentId, row.parentId},
        {key::expanded, row.expanded},
        {key::depth, row.depth},
        {key::sortOrder, row.sortOrder},
        {key::createdAt, row.createdAt},
        {key::updatedAt, row.updatedAt},
        {key::hasChildren, row.hasChildren},
        {key::rowVisible, row.rowVisible},
    };
}

PageTreeModel::TreeRow PageTreeModel::normalize(TreeRow row)
{
    // Every kind other than notebook becomes page, so the rest of the code has two kinds to tell
    // apart.
    row.kind = row.kind == kNotebook ? kNotebook : kPage;
    if (row.depth < 0)
        row.depth = 0;
    return row;
}

int PageTreeModel::roleForPropertyName(const QString& name)
{
    // The names are those of the roles, so a notebook's title is set as "title"; "name" is
    // understood by fromVariantMap but gives -1 here.
    for (int role = kFirstRole; role <= kLastRole; ++role) {
        if (*kRoleNames[role - kFirstRole] == name)
            return role;
    }
    return -1;
}

// The prefix keeps a page and a notebook with the same id apart: "page:7" and "notebook:7". These
// keys are written to the store, so with other prefixes the stored flags would no longer be found.
QString PageTreeModel::nodeKeyForParts(const QString& kind, const QString& pageId,
                                       const QString& notebookId)
{
    if (kind == kNotebook)
        return kNotebookKeyPrefix + notebookId;
    return kPageKeyPrefix + pageId;
}

// An empty or unknown mode sorts alphabetically instead of failing.
QString PageTreeModel::normalizedSortMode(const QString& sortMode)
{
    if (sortMode == kUpdatedAt || sortMode == kCreatedAt)
        return sortMode;
    return kAlphabetical;
}

int PageTreeModel::compareAlpha(const TreeRow& a, const TreeRow& b)
{
    // Folds and collates on each call, which suits the few comparisons of sortedInsertIndex; whole
    // sorts use the keys of SortEntry.
    const int byTitle = QString::localeAwareCompare(a.title.toLower(), b.title.toLower());
    if (byTitle != 0)
        return byTitle;
    return QString::localeAwareCompare(rowId(a), rowId(b));
}

int PageTreeModel::compareTimestampDesc(const QString& field, const TreeRow& a, const TreeRow& b)
{
    const bool updated = field == kUpdatedAt;
    const QString& aTime = updated ? a.updatedAt : a.createdAt;
    const QString& bTime = updated ? b.updatedAt : b.createdAt;
    // The arguments are swapped to put the later time first: "2024-02-01" comes before
    // "2024-01-31". Times are compared as text, so they must be written in a form whose text order
    // is their time order.
    if (const int byTime = QString::compare(bTime, aTime, Qt::CaseSensitive); byTime != 0)
        return byTime;
    if (const int byTitle = compareAlpha(a, b); byTitle != 0)
        return byTitle;
    return a.sortOrder < b.sortOrder ? -1 : (a.sortOrder > b.sortOrder ? 1 : 0);
}

} // namespace vorn::ui

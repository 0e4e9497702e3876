#include "BlockModel.h"

#include "DataStore.h"
#include "heap_tuning.h"
#include "MarkdownBlocks.h"
#include "nearest_match.h"
#include "text_span.h"

#include <QJSEngine>
#include <QUndoCommand>
#include <QUuid>

#include <algorithm>
#include <functional>

namespace vorn::ui {

namespace {

namespace field {
const QString blockId = QStringLiteral("blockId");
const QString blockType = QStringLiteral("blockType");
const QString content = QStringLiteral("content");
const QString depth = QStringLiteral("depth");
const QString checked = QStringLiteral("checked");
const QString collapsed = QStringLiteral("collapsed");
const QString language = QStringLiteral("language");
const QString headingLevel = QStringLiteral("headingLevel");
} // namespace field

const QString kParagraph = QStringLiteral("paragraph");
const QString kHeading = QStringLiteral("heading");
const QString kTodo = QStringLiteral("todo");
const QString kCode = QStringLiteral("code");
const QString kToggle = QStringLiteral("toggle");

// A page text this long (in characters) leaves megabytes behind in the store
// and the heap when it is written; the memory goes back after its save.
constexpr qsizetype kLongText = 1024 * 1024;
// How long saves pause before the old texts of a long page that script
// values still reference are collected: before the store gives the heap
// back after the same save (releaseMemoryWhenIdle, 2.5 s), so what they
// leave goes back with it.
constexpr int kCollectAfterMs = 2000;

// Field names in role order: role 257 + i is kFieldNames[i].
const QString* const kFieldNames[] = {
    &field::blockId, &field::blockType, &field::content,  &field::depth,
    &field::checked, &field::collapsed, &field::language, &field::headingLevel,
};
constexpr int kFirstRole = BlockModel::BlockIdRole;
constexpr int kLastRole = BlockModel::HeadingLevelRole;

// The fields that a change of type may clear; undoing the change puts them back.
const QString* const kTypeDependentFields[] = {
    &field::depth, &field::checked, &field::collapsed, &field::language, &field::headingLevel,
};

const QString& fieldNameForRole(int role)
{
    return *kFieldNames[role - kFirstRole];
}

// Everything a field shortcut or normalisation does, except giving the row an
// id; comparisons of parsed rows need no ids.
BlockModel::BlockRow normalizeFields(BlockModel::BlockRow row)
{
    row.blockType = row.blockType.trimmed();
    if (row.blockType.isEmpty())
        row.blockType = kParagraph;
    row.depth = std::clamp(row.depth, 0, BlockModel::kMaxDepth);
    row.headingLevel = std::clamp(row.headingLevel, 0, BlockModel::kMaxHeadingLevel);
    if (row.blockType != kTodo)
        row.checked = false;
    if (row.blockType != kToggle)
        row.collapsed = false;
    if (row.blockType != kCode)
        row.language.clear();
    if (row.blockType != kHeading)
        row.headingLevel = 0;
    return row;
}

bool sameShape(const BlockModel::BlockRow& a, const BlockModel::BlockRow& b)
{
    return a.blockType == b.blockType && a.depth == b.depth && a.checked == b.checked
        && a.collapsed == b.collapsed && a.language == b.language
        && a.headingLevel == b.headingLevel;
}

bool isPlainParagraph(const BlockModel::BlockRow& row)
{
    return row.blockType == kParagraph && row.depth == 0 && !row.checked && !row.collapsed
        && row.language.isEmpty() && row.headingLevel == 0;
}

// CR LF and a lone CR end a line as LF does. A block's text control turns a
// carriage return left in the content into a line of its own, which the
// editor would take for an edit and store.
QString withLineFeeds(const QString& markdown)
{
    if (!markdown.contains(u'\r'))
        return markdown;
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QList<BlockModel::BlockRow> parseRows(const QString& markdown)
{
    const MarkdownBlocks codec;
    const QVariantList parsed = codec.parse(withLineFeeds(markdown));
    QList<BlockModel::BlockRow> rows;
    rows.reserve(parsed.size());
    for (const QVariant& block : parsed)
        rows.append(normalizeFields(BlockModel::fromVariantMap(block.toMap())));
    return rows;
}

// One change of a row's text kept as the part that changed: an undo step of a
// long block holds that, not two copies of the whole text (a step per pause in
// typing kept a copy of a 5 MB page each). Of the two parts it holds only the
// one the row does not show: the other is in the row's text, and a paste's
// step that kept its inserted part kept a copy of the pasted page.
struct TextSplice {
    qsizetype at = 0;             // where the texts start to differ
    qsizetype keptAfter = 0;      // length of the tail both texts share
    qsizetype removedLength = 0;  // of the old text's part between the two
    qsizetype insertedLength = 0; // of the new text's part between the two
    // The old text's part while the change is done, the new text's while it
    // is undone.
    QString absent;

    static TextSplice between(const QString& before, const QString& after)
    {
        const qsizetype shorter = std::min(before.size(), after.size());
        const qsizetype head = vorn::commonPrefixLength(before, after);
        const qsizetype tail = vorn::commonSuffixLength(before, after, shorter - head);
        const qsizetype removed = before.size() - head - tail;
        return {head, tail, removed, after.size() - head - tail, before.mid(head, removed)};
    }

    qsizetype lengthBefore() const { return at + removedLength + keptAfter; }
    qsizetype lengthAfter() const { return at + insertedLength + keptAfter; }

    // The text after the change from the text before it, the change undone
    // until now; null when `before` is not that text by its length.
    QString redoOn(const QString& before)
    {
        if (before.size() != lengthBefore())
            return {};
        QString after = before.left(at) + absent + before.right(keptAfter);
        absent = before.mid(at, removedLength);
        return after;
    }

    // The text before the change from the text after it, the change done
    // until now; null when `after` is not that text by its length.
    QString undoOn(const QString& after)
    {
        if (after.size() != lengthAfter())
            return {};
        QString before = after.left(at) + absent + after.right(keptAfter);
        absent = after.mid(at, insertedLength);
        return before;
    }

    // This change (A to B) followed by `next` (B to C) as one, both done,
    // from C alone: B is read through `next` where it differs from C.
    TextSplice then(const TextSplice& next, const QString& c) const
    {
        const qsizetype lengthB = next.lengthBefore();
        const qsizetype endHere = at + insertedLength;
        const qsizetype nextEnd = next.at + next.removedLength;
        const qsizetype lo = std::min(at, next.at);
        const qsizetype hi = std::max(endHere, nextEnd);
        const qsizetype shift = next.insertedLength - next.removedLength;
        // B's characters from x to y.
        auto partOfB = [&](qsizetype x, qsizetype y) {
            QString out;
            if (x < next.at)
                out += QStringView(c).mid(x, std::min(y, next.at) - x);
            if (y > next.at && x < nextEnd) {
                const qsizetype from = std::max(x, next.at);
                out += QStringView(next.absent).mid(from - next.at, std::min(y, nextEnd) - from);
            }
            if (y > nextEnd) {
                const qsizetype from = std::max(x, nextEnd);
                out += QStringView(c).mid(from + shift, y - from);
            }
            return out;
        };
        TextSplice joined;
        joined.at = lo;
        joined.keptAfter = lengthB - hi;
        joined.absent = partOfB(lo, at) + absent + partOfB(endHere, hi);
        joined.removedLength = joined.absent.size();
        joined.insertedLength = c.size() - joined.keptAfter - lo;
        return joined;
    }
};

// The commands of the model's history. Each applies its change through the
// model's public operations with the applying flag set, and finds its rows by
// block id wherever a row can have moved since it was recorded.
class BlockCommand : public QUndoCommand {
public:
    explicit BlockCommand(BlockModel* model) : model(model) {}

    // Text from another device replaced the content of the blocks in
    // contentById. Adjusts the step so undo and redo leave that text alone;
    // false when the step would still take such a block away.
    virtual bool rebaseOnMergedContent(const QHash<QString, QString>& contentById) = 0;

protected:
    // The row of `id`, tried first at `hint` (where the command last found
    // it, or where it was made): a step is nearly always applied where it
    // was recorded, and each key typed applies one, so a search of the whole
    // page there would make typing cost more the longer the page.
    int rowOf(const QString& id, int& hint) const
    {
        if (hint >= 0 && hint < model->count() && model->blockId(hint) == id)
            return hint;
        hint = model->indexForBlockId(id);
        return hint;
    }

    BlockModel* model;
};

class SetPropertyCommand final : public BlockCommand {
public:
    static constexpr int kId = 1;

    SetPropertyCommand(BlockModel* model, int row, QString blockId, QString property, QVariant oldValue,
                       QVariant newValue, QVariantMap rowBefore)
        : BlockCommand(model)
        , rowHint(row)
        , blockId(std::move(blockId))
        , property(std::move(property))
        , oldValue(std::move(oldValue))
        , newValue(std::move(newValue))
        , rowBefore(std::move(rowBefore))
    {
        // A row's text is kept as its change; the new text is held only
        // until the first redo writes it.
        if (this->property == field::content) {
            splice = TextSplice::between(this->oldValue.toString(), this->newValue.toString());
            this->oldValue.clear();
        }
    }

    void undo() override
    {
        if (property == field::content)
            applyText(false);
        else
            apply(oldValue, true);
    }

    void redo() override
    {
        if (property != field::content) {
            apply(newValue, false);
        } else if (newValue.isValid()) {
            apply(newValue, false);
            newValue.clear();
        } else {
            applyText(true);
        }
    }

    int id() const override { return kId; }

    bool mergeWith(const QUndoCommand* other) override
    {
        if (other->id() != kId)
            return false;
        const auto* next = static_cast<const SetPropertyCommand*>(other);
        if (next->blockId != blockId || next->property != property || property != field::content)
            return false;
        // The stack merges right after `next` wrote its text, so the row
        // holds that text now.
        if (unchanged) {
            unchanged = false;
            splice = next->splice;
            return true;
        }
        const QString now = currentText();
        if (now.size() != next->splice.lengthAfter())
            return false;
        splice = splice.then(next->splice, now);
        return true;
    }

    bool rebaseOnMergedContent(const QHash<QString, QString>& contentById) override
    {
        if (property != field::content)
            return true;
        if (contentById.contains(blockId)) {
            unchanged = true;
            splice = {};
            newValue.clear();
        }
        return true;
    }

private:
    QString currentText() const
    {
        const int row = rowOf(blockId, rowHint);
        return row < 0 ? QString() : model->blockContent(row);
    }

    // Steps the row's text across the change, forwards or back. A text that
    // is not the one the change was made on (by its length) stays as it is.
    void applyText(bool forwards)
    {
        if (unchanged || blockId.isEmpty())
            return;
        const int row = rowOf(blockId, rowHint);
        if (row < 0)
            return;
        const QString now = model->blockContent(row);
        const QString text = forwards ? splice.redoOn(now) : splice.undoOn(now);
        if (text.isNull())
            return;
        BlockModel::Applying applying(model);
        model->setProperty(row, property, text);
    }

    void apply(const QVariant& value, bool restoreRow)
    {
        if (blockId.isEmpty())
            return;
        const int row = rowOf(blockId, rowHint);
        if (row < 0)
            return;
        BlockModel::Applying applying(model);
        model->setProperty(row, property, value);
        if (!restoreRow || rowBefore.isEmpty())
            return;
        const QVariantMap now = model->get(row);
        for (const QString* name : kTypeDependentFields) {
            const QVariant before = rowBefore.value(*name);
            if (now.value(*name) != before)
                model->setProperty(row, *name, before);
        }
    }

    mutable int rowHint;
    QString blockId;
    QString property;
    // Of a field other than the text; of the text, newValue until the first redo.
    QVariant oldValue;
    QVariant newValue;
    // The whole row before a change of type, empty for any other field.
    QVariantMap rowBefore;
    TextSplice splice;
    // Another device's text replaced the row's: the step leaves it alone.
    bool unchanged = false;
};

class InsertBlockCommand final : public BlockCommand {
public:
    InsertBlockCommand(BlockModel* model, int position, QVariantMap block, QString blockId)
        : BlockCommand(model)
        , position(position)
        , block(std::move(block))
        , blockId(std::move(blockId))
    {
    }

    void redo() override
    {
        BlockModel::Applying applying(model);
        model->insert(position, block);
    }

    void undo() override
    {
        if (blockId.isEmpty())
            return;
        const int row = model->indexForBlockId(blockId);
        if (row < 0)
            return;
        BlockModel::Applying applying(model);
        model->remove(row, 1);
    }

    bool rebaseOnMergedContent(const QHash<QString, QString>& contentById) override
    {
        return !contentById.contains(blockId);
    }

private:
    int position;
    QVariantMap block;
    QString blockId;
};

class RemoveBlocksCommand final : public BlockCommand {
public:
    RemoveBlocksCommand(BlockModel* model, int position, QVariantList blocks)
        : BlockCommand(model), position(position), blocks(std::move(blocks))
    {
    }

    void redo() override
    {
        if (blocks.isEmpty() || position < 0 || position >= model->count())
            return;
        BlockModel::Applying applying(model);
        model->remove(position, static_cast<int>(blocks.size()));
    }

    void undo() override
    {
        int at = std::clamp(position, 0, model->count());
        for (const QVariant& block : std::as_const(blocks)) {
            BlockModel::Applying applying(model);
            model->insert(at++, block.toMap());
        }
    }

    bool rebaseOnMergedContent(const QHash<QString, QString>& contentById) override
    {
        for (const QVariant& block : std::as_const(blocks)) {
            if (contentById.contains(block.toMap().value(field::blockId).toString()))
                return false;
        }
        return true;
    }

private:
    int position;
    QVariantList blocks;
};

class MoveBlockCommand final : public BlockCommand {
public:
    MoveBlockCommand(BlockModel* model, QString movedBlockId, QString redoAnchorId,
                     QString undoAnchorId)
        : BlockCommand(model)
        , movedBlockId(std::move(movedBlockId))
        , redoAnchorId(std::move(redoAnchorId))
        , undoAnchorId(std::move(undoAnchorId))
    {
    }

    void redo() override { placeAfter(redoAnchorId); }
    void undo() override { placeAfter(undoAnchorId); }
    bool rebaseOnMergedContent(const QHash<QString, QString>&) override { return true; }

private:
    void placeAfter(const QString& anchorId)
    {
        if (movedBlockId.isEmpty())
            return;
        const int from = model->indexForBlockId(movedBlockId);
        if (from < 0)
            return;
        int target = 0;
        if (!anchorId.isEmpty()) {
            const int anchor = model->indexForBlockId(anchorId);
            if (anchor < 0)
                return;
            // Taking the block out first moves an anchor below it up by one.
            target = from > anchor ? anchor + 1 : anchor;
            target = std::min(target, model->count() - 1);
        }
        if (target == from)
            return;
        BlockModel::Applying applying(model);
        model->move(from, target, 1);
    }

    QString movedBlockId;
    QString redoAnchorId;
    QString undoAnchorId;
};

// Visits every command of the stack, macro children included.
bool forEachCommand(const QUndoStack& stack, const std::function<bool(BlockCommand*)>& visit)
{
    std::function<bool(const QUndoCommand*)> walk = [&](const QUndoCommand* command) {
        // The stack hands out const pointers, but the model owns the stack
        // and every command on it.
        if (auto* own = dynamic_cast<BlockCommand*>(const_cast<QUndoCommand*>(command))) {
            if (!visit(own))
                return false;
        }
        for (int i = 0; i < command->childCount(); ++i) {
            if (!walk(command->child(i)))
                return false;
        }
        return true;
    };
    for (int i = 0; i < stack.count(); ++i) {
        if (!walk(stack.command(i)))
            return false;
    }
    return true;
}

} // namespace

BlockModel::Applying::Applying(BlockModel* model) : m_model(model)
{
    m_model->m_applying = true;
}

BlockModel::Applying::~Applying()
{
    m_model->m_applying = false;
}

BlockModel::BlockModel(QObject* parent) : QAbstractListModel(parent)
{
    connect(&m_undoStack, &QUndoStack::canUndoChanged, this, &BlockModel::canUndoChanged);
    connect(&m_undoStack, &QUndoStack::canRedoChanged, this, &BlockModel::canRedoChanged);
    m_collectTimer.setSingleShot(true);
    m_collectTimer.setInterval(kCollectAfterMs);
    connect(&m_collectTimer, &QTimer::timeout, this, &BlockModel::collectOldTexts);
}

void BlockModel::collectOldTexts()
{
    // Every key gives a long row a new text, and the row's script properties
    // each take it; the old ones stay referenced by script values until the
    // collector runs, which nothing sets off while the page stands still.
    if (QJSEngine* engine = qjsEngine(this))
        engine->collectGarbage();
    if (m_returnHeapAfterCollect) {
        m_returnHeapAfterCollect = false;
        return_free_heap();
    }
}

BlockModel::~BlockModel()
{
    m_undoStack.disconnect(this);
}

int BlockModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant BlockModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !inRange(index.row()))
        return {};
    const BlockRow& row = m_rows.at(index.row());
    switch (role) {
    case BlockIdRole:
        return row.blockId;
    case BlockTypeRole:
        return row.blockType;
    case ContentRole:
        return row.content;
    case DepthRole:
        return row.depth;
    case CheckedRole:
        return row.checked;
    case CollapsedRole:
        return row.collapsed;
    case LanguageRole:
        return row.language;
    case HeadingLevelRole:
        return row.headingLevel;
    default:
        return {};
    }
}

bool BlockModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || !inRange(index.row()))
        return false;
    if (role < kFirstRole || role > kLastRole)
        return false;
    const int rowIndex = index.row();

    if (!m_applying) {
        const QVariant current = data(index, role);
        if (current != value)
            recordPropertyChange(rowIndex, fieldNameForRole(role), current, value);
        return true;
    }

    BlockRow& row = m_rows[rowIndex];
    switch (role) {
    case BlockIdRole:
        row.blockId = value.toString();
        break;
    case BlockTypeRole:
        row.blockType = value.toString();
        break;
    case ContentRole:
        row.content = value.toString();
        break;
    case DepthRole:
        row.depth = std::max(value.toInt(), 0);
        break;
    case CheckedRole:
        row.checked = value.toBool();
        break;
    case CollapsedRole:
        row.collapsed = value.toBool();
        break;
    case LanguageRole:
        row.language = value.toString();
        break;
    case HeadingLevelRole:
        row.headingLevel = value.toInt();
        break;
    default:
        return false;
    }
    row = normalize(row);
    emit dataChanged(index, index, {role});
    emit blockChanged(rowIndex);
    return true;
}

Qt::ItemFlags BlockModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QHash<int, QByteArray> BlockModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int role = kFirstRole; role <= kLastRole; ++role)
        names.insert(role, fieldNameForRole(role).toUtf8());
    return names;
}

void BlockModel::setPageId(const QString& pageId)
{
    if (m_pageId == pageId)
        return;
    m_pageId = pageId;
    emit pageIdChanged();
}

void BlockModel::undo()
{
    if (m_undoStack.canUndo())
        m_undoStack.undo();
}

void BlockModel::redo()
{
    if (m_undoStack.canRedo())
        m_undoStack.redo();
}

void BlockModel::clearUndoStack()
{
    m_undoStack.clear();
    m_openMacros = 0;
}

void BlockModel::beginUndoMacro(const QString& text)
{
    m_undoStack.beginMacro(text);
    ++m_openMacros;
}

void BlockModel::endUndoMacro()
{
    if (m_openMacros == 0)
        return;
    --m_openMacros;
    m_undoStack.endMacro();
}

QVariantMap BlockModel::get(int index) const
{
    return inRange(index) ? toVariantMap(m_rows.at(index)) : QVariantMap();
}

void BlockModel::setProperty(int index, const QString& property, const QVariant& value)
{
    if (!inRange(index))
        return;
    const int role = roleForPropertyName(property);
    if (role < 0)
        return;
    if (m_applying) {
        setData(this->index(index), value, role);
        return;
    }
    const QVariant current = data(this->index(index), role);
    if (current != value)
        recordPropertyChange(index, property, current, value);
}

void BlockModel::setPropertyFrom(int index, const QString& property, QObject* source,
                                 const QString& sourceProperty)
{
    if (source)
        setProperty(index, property, source->property(sourceProperty.toUtf8().constData()));
}

void BlockModel::copyPropertyTo(int index, const QString& property, QObject* target,
                                const QString& targetProperty) const
{
    const int role = roleForPropertyName(property);
    if (!target || !inRange(index) || role < 0)
        return;
    target->setProperty(targetProperty.toUtf8().constData(), data(this->index(index), role));
}

void BlockModel::recordPropertyChange(int index, const QString& property, const QVariant& oldValue,
                                      const QVariant& newValue)
{
    const BlockRow& row = m_rows.at(index);
    QVariantMap rowBefore;
    if (property == field::blockType)
        rowBefore = toVariantMap(row);
    m_undoStack.push(
        new SetPropertyCommand(this, index, row.blockId, property, oldValue, newValue, rowBefore));
}

void BlockModel::insert(int index, const QVariantMap& block)
{
    const BlockRow row = normalize(fromVariantMap(block));
    const int position = std::clamp(index, 0, count());
    if (m_applying) {
        beginInsertRows(QModelIndex(), position, position);
        m_rows.insert(position, row);
        endInsertRows();
        emit countChanged();
        return;
    }
    m_undoStack.push(new InsertBlockCommand(this, position, toVariantMap(row), row.blockId));
}

void BlockModel::append(const QVariantMap& block)
{
    insert(count(), block);
}

void BlockModel::remove(int index, int count)
{
    if (count < 1 || !inRange(index))
        return;
    const int last = std::min(index + count, this->count()) - 1;
    if (m_applying) {
        beginRemoveRows(QModelIndex(), index, last);
        m_rows.remove(index, last - index + 1);
        endRemoveRows();
        emit countChanged();
        return;
    }
    QVariantList blocks;
    blocks.reserve(last - index + 1);
    for (int i = index; i <= last; ++i)
        blocks.append(toVariantMap(m_rows.at(i)));
    m_undoStack.push(new RemoveBlocksCommand(this, index, blocks));
}

void BlockModel::move(int from, int to, int count)
{
    if (count != 1 || from == to || !inRange(from) || !inRange(to))
        return;
    if (m_applying) {
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to);
        m_rows.move(from, to);
        endMoveRows();
        return;
    }
    const QString movedId = m_rows.at(from).blockId;
    const QString undoAnchor = from > 0 ? m_rows.at(from - 1).blockId : QString();
    QStringList order;
    order.reserve(this->count());
    for (const BlockRow& row : std::as_const(m_rows))
        order.append(row.blockId);
    order.move(from, to);
    const QString redoAnchor = to > 0 ? order.at(to - 1) : QString();
    m_undoStack.push(new MoveBlockCommand(this, movedId, redoAnchor, undoAnchor));
}

void BlockModel::clear()
{
    clearUndoStack();
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    emit countChanged();
}

bool BlockModel::loadFromMarkdown(const QString& markdown)
{
    QList<BlockRow> rows = parseRows(markdown);
    if (rows.isEmpty())
        return false;
    clearUndoStack();
    for (BlockRow& row : rows)
        row.blockId = ensureId(row.blockId);
    beginResetModel();
    m_rows.swap(rows);
    endResetModel();
    emit countChanged();
    emit blocksLoaded();
    // Opening a long page leaves its text's passing copies (read, parsed,
    // laid out) free in the middle of the heap, hundreds of megabytes for a
    // pasted book; they go back once the page is shown.
    if (markdown.size() >= kLongText) {
        m_returnHeapAfterCollect = true;
        m_collectTimer.start();
    }
    return true;
}

bool BlockModel::replaceMarkdownContentIfBlockShapeUnchanged(const QString& markdown)
{
    if (m_rows.isEmpty())
        return false;
    const QList<BlockRow> parsed = parseRows(markdown);
    if (parsed.size() != m_rows.size())
        return false;
    QHash<int, QString> changed;
    for (int i = 0; i < parsed.size(); ++i) {
        if (!sameShape(parsed.at(i), m_rows.at(i)))
            return false;
        if (parsed.at(i).content != m_rows.at(i).content)
            changed.insert(i, parsed.at(i).content);
    }
    writeMergedContent(changed);
    return true;
}

bool BlockModel::replaceSingleParagraphMarkdownIfPossible(const QString& markdown)
{
    if (m_rows.size() != 1 || !isPlainParagraph(m_rows.first()))
        return false;
    const QList<BlockRow> parsed = parseRows(markdown);
    if (parsed.size() != 1 || !isPlainParagraph(parsed.first()))
        return false;
    if (parsed.first().content != m_rows.first().content)
        writeMergedContent({{0, parsed.first().content}});
    return true;
}

void BlockModel::writeMergedContent(const QHash<int, QString>& contentByRow)
{
    if (contentByRow.isEmpty())
        return;
    QList<int> rows = contentByRow.keys();
    std::sort(rows.begin(), rows.end());
    QHash<QString, QString> contentById;
    {
        Applying applying(this);
        for (int row : std::as_const(rows)) {
            setData(index(row), contentByRow.value(row), ContentRole);
            contentById.insert(m_rows.at(row).blockId, m_rows.at(row).content);
        }
    }
    rebaseHistoryOnMergedContent(contentById);
}

// Text that came from a peer must never be reverted by a local undo or
// overwritten by a local redo. Content steps of the merged blocks are rebased
// onto the merged text, which makes them leave that text as it is; a later
// edit of the block then merges into that step and undoes back to the merged
// text. A step that would take a merged block away altogether (undoing its
// insertion, redoing its removal) cannot be rebased, so then the history goes.
void BlockModel::rebaseHistoryOnMergedContent(const QHash<QString, QString>& contentById)
{
    const bool rebased = forEachCommand(m_undoStack, [&](BlockCommand* command) {
        return command->rebaseOnMergedContent(contentById);
    });
    if (!rebased)
        clearUndoStack();
}

void BlockModel::setBaseMarkdown(const QString& text)
{
    if (m_baseMarkdown == text)
        return;
    // A page opened again is read back as the text the model last stored:
    // held once, not as a second copy of a long page beside the stored one.
    m_baseMarkdown = text == m_savedMarkdown ? m_savedMarkdown : text;
    emit baseMarkdownChanged();
}

void BlockModel::setSavedMarkdown(const QString& text)
{
    if (m_savedMarkdown == text)
        return;
    m_savedMarkdown = text;
    emit savedMarkdownChanged();
}

int BlockModel::prepareSave(QObject* store, const QString& pageId)
{
    m_preparedMarkdown = serializeContentToMarkdown();
    auto* dataStore = qobject_cast<DataStore*>(store);
    return dataStore ? dataStore->matchPageContent(pageId, {m_baseMarkdown, m_preparedMarkdown}) : -2;
}

bool BlockModel::storePrepared(QObject* store, const QString& pageId)
{
    auto* dataStore = qobject_cast<DataStore*>(store);
    if (!dataStore)
        return false;
    const QString text = m_preparedMarkdown;
    setSavedMarkdown(text);
    const bool stored = dataStore->savePageContentMarkdown(pageId, text);
    if (text.size() >= kLongText) {
        dataStore->releaseMemoryWhenIdle();
        m_collectTimer.start();
    }
    if (!stored)
        return false;
    setBaseMarkdown(text);
    return true;
}

QString BlockModel::serializeContentToMarkdown() const
{
    QVariantList blocks;
    blocks.reserve(m_rows.size());
    for (const BlockRow& row : m_rows)
        blocks.append(toVariantMap(row));
    const MarkdownBlocks codec;
    return codec.serializeContent(blocks);
}

QString BlockModel::blockId(int index) const
{
    return inRange(index) ? m_rows.at(index).blockId : QString();
}

QString BlockModel::blockType(int index) const
{
    return inRange(index) ? m_rows.at(index).blockType : QString();
}

QString BlockModel::blockContent(int index) const
{
    return inRange(index) ? m_rows.at(index).content : QString();
}

int BlockModel::blockDepth(int index) const
{
    return inRange(index) ? m_rows.at(index).depth : 0;
}

void BlockModel::addBlock(const QString& type, int index)
{
    const int position = index >= 0 && index <= count() ? index : count();
    BlockRow row;
    row.blockId = ensureId(QString());
    row.blockType = type;
    insert(position, toVariantMap(row));
}

void BlockModel::updateContent(int index, const QString& content)
{
    setProperty(index, field::content, content);
}

void BlockModel::transformBlock(int index, const QString& newType)
{
    setProperty(index, field::blockType, newType);
}

void BlockModel::indentBlock(int index)
{
    if (inRange(index))
        setData(this->index(index), m_rows.at(index).depth + 1, DepthRole);
}

void BlockModel::outdentBlock(int index)
{
    if (inRange(index))
        setData(this->index(index), std::max(m_rows.at(index).depth - 1, 0), DepthRole);
}

void BlockModel::toggleChecked(int index)
{
    if (inRange(index))
        setData(this->index(index), !m_rows.at(index).checked, CheckedRole);
}

void BlockModel::toggleCollapsed(int index)
{
    if (inRange(index))
        setData(this->index(index), !m_rows.at(index).collapsed, CollapsedRole);
}

BlockModel::BlockRow BlockModel::normalize(BlockRow row)
{
    row = normalizeFields(std::move(row));
    row.blockId = ensureId(row.blockId);
    return row;
}

QString BlockModel::ensureId(const QString& id)
{
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

int BlockModel::roleForPropertyName(const QString& name)
{
    for (int role = kFirstRole; role <= kLastRole; ++role) {
        if (fieldNameForRole(role) == name)
            return role;
    }
    return -1;
}

BlockModel::BlockRow BlockModel::fromVariantMap(const QVariantMap& map)
{
    BlockRow row;
    row.blockId = map.value(field::blockId).toString();
    row.blockType = map.value(field::blockType).toString();
    row.content = map.value(field::content).toString();
    row.depth = map.value(field::depth).toInt();
    row.checked = map.value(field::checked).toBool();
    row.collapsed = map.value(field::collapsed).toBool();
    row.language = map.value(field::language).toString();
    row.headingLevel = map.value(field::headingLevel).toInt();
    return row;
}

QVariantMap BlockModel::toVariantMap(const BlockRow& row)
{
    return {
        {field::blockId, row.blockId},   {field::blockType, row.blockType},
        {field::content, row.content},   {field::depth, row.depth},
        {field::checked, row.checked},   {field::collapsed, row.collapsed},
        {field::language, row.language}, {field::headingLevel, row.headingLevel},
    };
}

int BlockModel::findRows(const QVariantList& rows, int nearIndex) const
{
    if (rows.isEmpty())
        return -1;
    QList<BlockRow> wanted;
    wanted.reserve(rows.size());
    for (const QVariant& row : rows)
        wanted.append(fromVariantMap(row.toMap()));
    const auto runAt = [&](int start) {
        for (int i = 0; i < wanted.size(); ++i) {
            BlockRow have = m_rows.at(start + i);
            have.blockId = wanted.at(i).blockId;
            if (!(have == wanted.at(i)))
                return false;
        }
        return true;
    };
    const int starts = count() - static_cast<int>(wanted.size()) + 1;
    // Only a reload gives new ids: a kept id names the rows, and a copy of
    // what they were elsewhere is other rows.
    const int byId = indexForBlockId(wanted.first().blockId);
    if (byId >= 0)
        return byId < starts && runAt(byId) ? byId : -1;
    return nearest_match(starts, nearIndex, runAt);
}

int BlockModel::indexForBlockId(const QString& id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (m_rows.at(i).blockId == id)
            return i;
    }
    return -1;
}

} // namespace vorn::ui

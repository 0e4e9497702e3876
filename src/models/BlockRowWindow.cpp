/*
 * Presents one unbroken slice of a source model as a list model of its own, with rows numbered
 * from m_first. Signals of the source are translated into the slice's own inserts, removals, moves
 * and resets; before rows are added, removed or moved, a partial slice takes in every row so that
 * both number their rows alike. Rows left out are stood in for by guessed heights, kept per row in
 * m_guesses and summed into the spacers above and below. A held slice stays empty until open()
 * runs, called directly or through reach() or showAll().
 */
#include "BlockRowWindow.h"

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// A board's row keeps its board as text; its length says nothing of the
// row's height.
constexpr auto kBoardType = "kanban";

} // namespace

// Counts overlapping growth by scope, so growingChanged goes out when the first one starts and
// when the last one ends, on early returns as well.
class BlockRowWindow::Growing {
public:
    explicit Growing(BlockRowWindow* window) : m_window(window)
    {
        if (m_window->m_growing++ == 0)
            emit m_window->growingChanged();
    }
    // Runs after the last statement of the scope, so growing turns false only once windowChanged
    // and the new heights are out.
    ~Growing()
    {
        if (--m_window->m_growing == 0)
            emit m_window->growingChanged();
    }
    // A copy would count down twice for a single count up.
    Growing(const Growing&) = delete;
    Growing& operator=(const Growing&) = delete;

private:
    BlockRowWindow* m_window;
};

BlockRowWindow::BlockRowWindow(QObject* parent) : QAbstractListModel(parent) {}

int BlockRowWindow::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant BlockRowWindow::data(const QModelIndex& index, int role) const
{
    if (!m_blocks || !index.isValid() || index.row() < 0 || index.row() >= m_count)
        return {};
    // A run that starts at source row 40 answers for its row 3 from source row 43.
    return m_blocks->data(m_blocks->index(m_first + index.row(), 0), role);
}

QHash<int, QByteArray> BlockRowWindow::roleNames() const
{
    return m_blocks ? m_blocks->roleNames() : QHash<int, QByteArray>();
}

int BlockRowWindow::blockRows() const
{
    return m_blocks ? m_blocks->rowCount() : 0;
}

bool BlockRowWindow::whole() const
{
    // A model without rows counts as whole, since 0 equals 0, but a held run does not, even then.
    return !m_held && m_first == 0 && m_count == blockRows();
}

void BlockRowWindow::setBlocks(QAbstractItemModel* blocks)
{
    if (m_blocks == blocks)
        return;
    beginResetModel();
    // The old model may go on changing, and its signals must not alter a run that now shows
    // another model.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_blocks = blocks;
    m_guessesStale = true;
    m_held = false;
    m_first = 0;
    m_count = blockRows();
    m_typeRole = m_contentRole = m_depthRole = -1;
    if (m_blocks) {
        const QHash<int, QByteArray> names = m_blocks->roleNames();
        // A model that lacks one of these role names leaves that role at -1.
        m_typeRole = names.key("blockType", -1);
        m_contentRole = names.key("content", -1);
        m_depthRole = names.key("depth", -1);
        auto* model = m_blocks.data();
        // A reset or a new layout of the rows opens the run over them all,
        // unless the page is held back while it is read.
        const auto reset = [this] {
            m_guessesStale = true;
            if (!m_held) {
                m_first = 0;
                m_count = blockRows();
            }
            // Closes the reset that modelAboutToBeReset or layoutAboutToBeChanged began, so it
            // must run for a held page too.
            endResetModel();
            emit windowChanged();
            updateHeights();
        };
        m_connections = {
            connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                    [this](const QModelIndex&, int start, int end) {
                        if (m_held)
                            return;
                        // The run must number its rows as the source does before start and end can
                        // be passed on unchanged.
                        takeAllBeforeChange();
                        beginInsertRows(QModelIndex(), start, end);
                    }),
            connect(model, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int start, int end) {
                        m_guessesStale = true;
                        if (m_held)
                            return updateHeights();
                        // Rows 3 to 5 arriving add 5 - 3 + 1 = 3. The count changes before
                        // endInsertRows(), so views that react to it already read the right
                        // rowCount().
                        m_count += end - start + 1;
                        endInsertRows();
                        emit windowChanged();
                        updateHeights();
                    }),
            connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex&, int start, int end) {
                        if (m_held)
                            return;
                        takeAllBeforeChange();
                        beginRemoveRows(QModelIndex(), start, end);
                    }),
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex&, int start, int end) {
                        m_guessesStale = true;
                        if (m_held)
                            return updateHeights();
                        m_count -= end - start + 1;
                        endRemoveRows();
                        emit windowChanged();
                        updateHeights();
                    }),
            connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this,
                    [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                        if (m_held)
                            return;
                        takeAllBeforeChange();
                        beginMoveRows(QModelIndex(), start, end, QModelIndex(), destination);
                    }),
            connect(model, &QAbstractItemModel::rowsMoved, this,
                    [this] {
                        m_guessesStale = true;
                        if (m_held)
                            return updateHeights();
                        // A move leaves m_first and m_count as they were, and a whole run has no
                        // spacers, so nothing else needs telling.
                        endMoveRows();
                    }),
            connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
            connect(model, &QAbstractItemModel::modelReset, this, reset),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); }),
            connect(model, &QAbstractItemModel::layoutChanged, this, reset),
            connect(model, &QAbstractItemModel::dataChanged, this, &BlockRowWindow::onDataChanged),
            connect(model, &QObject::destroyed, this, [this] { setBlocks(nullptr); }),
        };
    }
    endResetModel();
    emit blocksChanged();
    emit windowChanged();
    updateHeights();
}

void BlockRowWindow::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles)
{
    // With fresh guesses and spacers in use, only the changed rows are guessed again. Otherwise
    // the mark is enough, as updateHeights() guesses every row anew once a partial run needs them.
    if (!m_guessesStale && !whole()) {
        for (int row = std::max(0, topLeft.row()); row <= bottomRight.row() && row < m_guesses.size(); ++row)
            m_guesses[row] = guessedHeight(row);
        updateHeights();
    } else {
        m_guessesStale = true;
    }
    if (m_held || m_count == 0)
        return;
    // Clips the change to the run: source rows 10 to 50 with a run of 10 rows from 20 leave 20 to
    // 29, sent on as run rows 0 to 9.
    const int top = std::max(topLeft.row(), m_first);
    const int bottom = std::min(bottomRight.row(), m_first + m_count - 1);
    if (top <= bottom)
        emit dataChanged(index(top - m_first), index(bottom - m_first), roles);
}

void BlockRowWindow::takeAllBeforeChange()
{
    if (whole())
        return;
    Growing growing(this);
    // This brings m_first to 0. The blockRows() asked for next is at least what is missing below,
    // and insertBelow() cuts it to that.
    insertAbove(m_first);
    insertBelow(blockRows());
    emit windowChanged();
    updateHeights();
}

void BlockRowWindow::insertAbove(int rows)
{
    // Asking for 20 rows with 12 left above takes 12 and brings m_first to 0.
    rows = std::min(rows, m_first);
    if (rows <= 0)
        return;
    // An insert, unlike a reset, lets a view keep the delegates it already has.
    beginInsertRows(QModelIndex(), 0, rows - 1);
    m_first -= rows;
    m_count += rows;
    endInsertRows();
}

void BlockRowWindow::insertBelow(int rows)
{
    rows = std::min(rows, blockRows() - m_first - m_count);
    if (rows <= 0)
        return;
    // New rows below go in at run row m_count, wherever the run starts in the source.
    beginInsertRows(QModelIndex(), m_count, m_count + rows - 1);
    m_count += rows;
    endInsertRows();
}

void BlockRowWindow::hold()
{
    Growing growing(this);
    beginResetModel();
    m_held = true;
    m_first = 0;
    m_count = 0;
    endResetModel();
    emit windowChanged();
    updateHeights();
}

void BlockRowWindow::open(int row, int before, int after)
{
    Growing growing(this);
    const int rows = blockRows();
    // The upper bound of clamp() must not be under the lower one, hence the max() for a model
    // without rows.
    row = std::clamp(row, 0, std::max(0, rows - 1));
    beginResetModel();
    m_held = false;
    m_first = std::max(0, row - std::max(0, before));
    // With 100 rows, open(50, 10, 20) gives m_first 40 and a count of min(100, 71) - 40 = 31. Near
    // the end of the page the run comes out shorter.
    m_count = rows == 0 ? 0 : std::min(rows, row + std::max(0, after) + 1) - m_first;
    endResetModel();
    emit windowChanged();
    updateHeights();
}

void BlockRowWindow::reach(int row)
{
    if (row < 0 || row >= blockRows())
        return;
    // A held run is empty and has no place on the page yet, so it is opened at the row instead of
    // grown towards it.
    if (m_held)
        return open(row, 0, 0);
    if (row >= m_first && row < m_first + m_count)
        return;
    Growing growing(this);
    // The run has no gaps, so the rows in between come along: 31 rows from 40 reach row 75 with 75
    // - 40 - 31 + 1 = 5 more below.
    if (row < m_first)
        insertAbove(m_first - row);
    else
        insertBelow(row - m_first - m_count + 1);
    emit windowChanged();
    updateHeights();
}

bool BlockRowWindow::grow(int above, int below)
{
    if (m_held)
        return false;
    if (!whole()) {
        Growing growing(this);
        insertAbove(above);
        insertBelow(below);
        emit windowChanged();
        updateHeights();
    }
    return whole();
}

void BlockRowWindow::showAll()
{
    if (m_held)
        return open(0, 0, blockRows());
    grow(m_first, blockRows());
}

qreal BlockRowWindow::guessedHeight(int row) const
{
    if (!m_blocks || row < 0 || row >= blockRows())
        return 0;
    const QModelIndex at = m_blocks->index(row, 0);
    const bool board = at.data(m_typeRole).toString() == QLatin1String(kBoardType);
    const qsizetype length = board ? 0 : at.data(m_contentRole).toString().size();
    const qreal width = std::max<qreal>(0, m_rowWidth - at.data(m_depthRole).toInt() * m_indentWidth);
    // A width of 600 at 8 a character gives 75 characters a line, so 200 characters take 3 lines.
    // The lower bounds keep both divisors above zero while no width is set.
    const qreal charsPerLine = std::max<qreal>(10, std::floor(width / std::max<qreal>(1, m_charWidth)));
    const qreal lines = std::max<qreal>(1, std::ceil(qreal(length) / charsPerLine));
    return std::max(m_minRowHeight, lines * m_lineHeight + m_rowPadding);
}

int BlockRowWindow::rowAtGuessedOffset(int from, qreal offset) const
{
    const int rows = blockRows();
    if (rows == 0)
        return -1;
    from = std::clamp(from, 0, rows - 1);
    qreal top = 0;
    for (int row = from; row < rows; ++row) {
        // Guessed anew, since m_guesses may be stale while the run is whole. Heights of 20 and 30
        // put an offset of 25 in the second row.
        top += guessedHeight(row);
        if (offset < top)
            return row;
    }
    return rows - 1;
}

void BlockRowWindow::setGuess(qreal& field, qreal value)
{
    if (field == value)
        return;
    field = value;
    // The field is an input to the guess of each row, so none of the kept heights can be relied
    // on.
    m_guessesStale = true;
    emit guessChanged();
    updateHeights();
}

void BlockRowWindow::updateHeights()
{
    qreal above = 0;
    qreal below = 0;
    // A whole run has no spacers, so both sums stay 0 and the guesses are left as they are, stale
    // or not.
    if (!whole()) {
        const int rows = blockRows();
        if (m_guessesStale || m_guesses.size() != rows) {
            m_guesses.resize(rows);
            for (int row = 0; row < rows; ++row)
                m_guesses[row] = guessedHeight(row);
            m_guessesStale = false;
        }
        // While held, all rows count as above, and the second loop starts past the end.
        const int end = m_held ? rows : m_first;
        for (int row = 0; row < end; ++row)
            above += m_guesses.at(row);
        for (int row = m_held ? rows : m_first + m_count; row < rows; ++row)
            below += m_guesses.at(row);
    }
    if (above == m_heightAbove && below == m_heightBelow)
        return;
    m_heightAbove = above;
    m_heightBelow = below;
    emit heightsChanged();
}

} // namespace vorn::ui

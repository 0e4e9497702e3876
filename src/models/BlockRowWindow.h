#pragma once
// The rows of a block model that the editor has made row delegates for: one
// unbroken run of them, which a long page opens around the row it is shown
// at and then grows to the whole page a slice at a time. The rows outside
// it are stood in for by their guessed heights, so the run sits where the
// whole page would put it.

#include <QAbstractListModel>
#include <QPointer>

namespace vorn::ui {

class BlockRowWindow : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* blocks READ blocks WRITE setBlocks NOTIFY blocksChanged)
    // The first row of the run, the number of rows in it, and whether it
    // holds every row.
    Q_PROPERTY(int first READ first NOTIFY windowChanged)
    Q_PROPERTY(int count READ count NOTIFY windowChanged)
    Q_PROPERTY(bool whole READ whole NOTIFY windowChanged)
    // True while rows are being added to the run, also when the model's own
    // change made it grow (see rowsAboutToBeInserted in the source).
    Q_PROPERTY(bool growing READ growing NOTIFY growingChanged)
    // The guessed heights of the rows above and below the run.
    Q_PROPERTY(qreal heightAbove READ heightAbove NOTIFY heightsChanged)
    Q_PROPERTY(qreal heightBelow READ heightBelow NOTIFY heightsChanged)
    // What a row's height is guessed from: its text laid out at charWidth a
    // character over rowWidth less its indent, lineHeight a line, plus
    // rowPadding, never below minRowHeight.
    Q_PROPERTY(qreal rowWidth READ rowWidth WRITE setRowWidth NOTIFY guessChanged)
    Q_PROPERTY(qreal indentWidth READ indentWidth WRITE setIndentWidth NOTIFY guessChanged)
    Q_PROPERTY(qreal charWidth READ charWidth WRITE setCharWidth NOTIFY guessChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY guessChanged)
    Q_PROPERTY(qreal rowPadding READ rowPadding WRITE setRowPadding NOTIFY guessChanged)
    Q_PROPERTY(qreal minRowHeight READ minRowHeight WRITE setMinRowHeight NOTIFY guessChanged)

public:
    explicit BlockRowWindow(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QAbstractItemModel* blocks() const { return m_blocks; }
    void setBlocks(QAbstractItemModel* blocks);
    int first() const { return m_first; }
    int count() const { return m_count; }
    bool whole() const;
    bool growing() const { return m_growing > 0; }
    qreal heightAbove() const { return m_heightAbove; }
    qreal heightBelow() const { return m_heightBelow; }
    qreal rowWidth() const { return m_rowWidth; }
    void setRowWidth(qreal value) { setGuess(m_rowWidth, value); }
    qreal indentWidth() const { return m_indentWidth; }
    void setIndentWidth(qreal value) { setGuess(m_indentWidth, value); }
    qreal charWidth() const { return m_charWidth; }
    void setCharWidth(qreal value) { setGuess(m_charWidth, value); }
    qreal lineHeight() const { return m_lineHeight; }
    void setLineHeight(qreal value) { setGuess(m_lineHeight, value); }
    qreal rowPadding() const { return m_rowPadding; }
    void setRowPadding(qreal value) { setGuess(m_rowPadding, value); }
    qreal minRowHeight() const { return m_minRowHeight; }
    void setMinRowHeight(qreal value) { setGuess(m_minRowHeight, value); }

    // Shows no row until open(): the model's rows may change meanwhile (a
    // page being read) without a delegate being made for any of them.
    Q_INVOKABLE void hold();
    // The run becomes `before` rows above `row`, the row and `after` rows
    // below it; every row made for the run before is let go.
    Q_INVOKABLE void open(int row, int before, int after);
    // Grows the run until it holds `row`.
    Q_INVOKABLE void reach(int row);
    // Adds up to `above` rows above the run and `below` below it; true when
    // it then holds every row.
    Q_INVOKABLE bool grow(int above, int below);
    Q_INVOKABLE void showAll();
    // The guessed height of one row.
    Q_INVOKABLE qreal guessedHeight(int row) const;
    // The row that the guessed heights put `offset` below the top of row
    // `from`; the last row when the offset lies past them, -1 without rows.
    Q_INVOKABLE int rowAtGuessedOffset(int from, qreal offset) const;

signals:
    void blocksChanged();
    void windowChanged();
    void growingChanged();
    void heightsChanged();
    void guessChanged();

private:
    class Growing;

    int blockRows() const;
    void setGuess(qreal& field, qreal value);
    // The spacers' heights, from the guesses kept per row: a page's rows
    // changed one by one (a merge) would otherwise guess the page anew for
    // each.
    void updateHeights();
    void insertAbove(int rows);
    void insertBelow(int rows);
    // Before the model's rows change shape, a partial run takes every row,
    // so the change reaches the view row for row.
    void takeAllBeforeChange();
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    QPointer<QAbstractItemModel> m_blocks;
    QList<QMetaObject::Connection> m_connections;
    int m_first = 0;
    int m_count = 0;
    bool m_held = false;
    int m_growing = 0;
    int m_typeRole = -1;
    int m_contentRole = -1;
    int m_depthRole = -1;
    QList<qreal> m_guesses;
    bool m_guessesStale = true;
    qreal m_heightAbove = 0;
    qreal m_heightBelow = 0;
    qreal m_rowWidth = 0;
    qreal m_indentWidth = 0;
    qreal m_charWidth = 8;
    qreal m_lineHeight = 20;
    qreal m_rowPadding = 0;
    qreal m_minRowHeight = 0;
};

} // namespace vorn::ui

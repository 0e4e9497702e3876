#pragma once
// The list model of the blocks of the page open in the block editor. Every
// change asked for from outside becomes a step on the model's own undo stack.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QUndoStack>
#include <QVariant>
#include <QVariantMap>

namespace vorn::ui {

class BlockModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString pageId READ pageId WRITE setPageId NOTIFY pageIdChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    // The page's text as the editor last read or stored it (its merge base)
    // and the text it last stored. They are held here, and a save goes
    // through prepareSave and storePrepared, so a large page's text is
    // never handed to script on a save.
    Q_PROPERTY(QString baseMarkdown READ baseMarkdown WRITE setBaseMarkdown NOTIFY baseMarkdownChanged)
    Q_PROPERTY(QString savedMarkdown READ savedMarkdown NOTIFY savedMarkdownChanged)

public:
    enum Role {
        BlockIdRole = Qt::UserRole + 1,
        BlockTypeRole,
        ContentRole,
        DepthRole,
        CheckedRole,
        CollapsedRole,
        LanguageRole,
        HeadingLevelRole,
    };
    Q_ENUM(Role)

    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxHeadingLevel = 6;

    struct BlockRow {
        QString blockId;
        QString blockType;
        QString content;
        int depth = 0;
        bool checked = false;
        bool collapsed = false;
        QString language;
        int headingLevel = 0;

        friend bool operator==(const BlockRow&, const BlockRow&) = default;
    };

    // Sets the model's applying flag for the lifetime of the object, so the
    // public operations change rows at once instead of recording a step.
    class Applying {
    public:
        explicit Applying(BlockModel* model);
        ~Applying();
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        BlockModel* m_model;
    };

    explicit BlockModel(QObject* parent = nullptr);
    ~BlockModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    QString pageId() const { return m_pageId; }
    void setPageId(const QString& pageId);
    bool canUndo() const { return m_undoStack.canUndo(); }
    bool canRedo() const { return m_undoStack.canRedo(); }
    QString baseMarkdown() const { return m_baseMarkdown; }
    void setBaseMarkdown(const QString& text);
    QString savedMarkdown() const { return m_savedMarkdown; }
    // Comparisons made here: reading either text into script makes a copy
    // of the whole page that counts towards the script collector.
    Q_INVOKABLE bool isBaseMarkdown(const QString& text) const { return text == m_baseMarkdown; }
    Q_INVOKABLE bool isSavedMarkdown(const QString& text) const { return text == m_savedMarkdown; }

    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void clearUndoStack();
    Q_INVOKABLE void beginUndoMacro(const QString& text);
    Q_INVOKABLE void endUndoMacro();
    Q_INVOKABLE QString undoText() const { return m_undoStack.undoText(); }
    Q_INVOKABLE QString redoText() const { return m_undoStack.redoText(); }
    Q_INVOKABLE int undoIndex() const { return m_undoStack.index(); }

    Q_INVOKABLE QVariantMap get(int index) const;
    using QAbstractListModel::setProperty;
    Q_INVOKABLE void setProperty(int index, const QString& property, const QVariant& value);
    // The same, with the value read from an object's property natively: a
    // large text (a board's) never passes through script on its way.
    Q_INVOKABLE void setPropertyFrom(int index, const QString& property, QObject* source,
                                     const QString& sourceProperty);
    // Writes a field of a row into an object's property natively.
    Q_INVOKABLE void copyPropertyTo(int index, const QString& property, QObject* target,
                                    const QString& targetProperty) const;
    Q_INVOKABLE void insert(int index, const QVariantMap& block);
    Q_INVOKABLE void append(const QVariantMap& block);
    Q_INVOKABLE void remove(int index, int count = 1);
    Q_INVOKABLE void move(int from, int to, int count = 1);
    Q_INVOKABLE void clear();

    Q_INVOKABLE bool loadFromMarkdown(const QString& markdown);
    Q_INVOKABLE bool replaceMarkdownContentIfBlockShapeUnchanged(const QString& markdown);
    Q_INVOKABLE bool replaceSingleParagraphMarkdownIfPossible(const QString& markdown);
    Q_INVOKABLE QString serializeContentToMarkdown() const;
    // The rows' markdown becomes the text to save; answers the store's
    // matchPageContent for the page with [baseMarkdown, that text].
    Q_INVOKABLE int prepareSave(QObject* store, const QString& pageId);
    // The text to save, after a merge changed the rows, is their markdown.
    Q_INVOKABLE void prepareMerged() { m_preparedMarkdown = serializeContentToMarkdown(); }
    // Stores the text to save (it becomes savedMarkdown first); true when
    // the store then holds exactly it, which then becomes baseMarkdown.
    Q_INVOKABLE bool storePrepared(QObject* store, const QString& pageId);

    Q_INVOKABLE QString blockId(int index) const;
    Q_INVOKABLE QString blockType(int index) const;
    Q_INVOKABLE QString blockContent(int index) const;
    Q_INVOKABLE int blockDepth(int index) const;
    // Where rows that stood from `nearIndex` on (as get() gave them) stand
    // now, -1 when they are gone or changed: at the row of the first one's
    // id while a row has it; after a reload, which gives every row a new
    // id, where the nearest run of rows equal to them in all but their ids
    // starts.
    Q_INVOKABLE int findRows(const QVariantList& rows, int nearIndex) const;

    Q_INVOKABLE void addBlock(const QString& type, int index = -1);
    Q_INVOKABLE void removeBlock(int index) { remove(index, 1); }
    Q_INVOKABLE void moveBlock(int fromIndex, int toIndex) { move(fromIndex, toIndex, 1); }
    Q_INVOKABLE void updateContent(int index, const QString& content);
    Q_INVOKABLE void transformBlock(int index, const QString& newType);
    Q_INVOKABLE void indentBlock(int index);
    Q_INVOKABLE void outdentBlock(int index);
    Q_INVOKABLE void toggleChecked(int index);
    Q_INVOKABLE void toggleCollapsed(int index);

    static BlockRow normalize(BlockRow row);
    static QString ensureId(const QString& id);
    static int roleForPropertyName(const QString& name);
    static BlockRow fromVariantMap(const QVariantMap& map);
    static QVariantMap toVariantMap(const BlockRow& row);
    int indexForBlockId(const QString& id) const;

signals:
    void countChanged();
    void pageIdChanged();
    void canUndoChanged();
    void canRedoChanged();
    void blockChanged(int index);
    void blocksLoaded();
    void baseMarkdownChanged();
    void savedMarkdownChanged();

private:
    bool inRange(int index) const { return index >= 0 && index < count(); }
    void setSavedMarkdown(const QString& text);
    void recordPropertyChange(int index, const QString& property, const QVariant& oldValue,
                              const QVariant& newValue);
    void writeMergedContent(const QHash<int, QString>& contentByRow);
    void rebaseHistoryOnMergedContent(const QHash<QString, QString>& contentById);
    void collectOldTexts();

    // Declared in this order so the undo stack, and every command holding a
    // pointer back to the model, goes before the rows.
    QString m_pageId;
    QString m_baseMarkdown;
    QString m_savedMarkdown;
    QString m_preparedMarkdown;
    QList<BlockRow> m_rows;
    QUndoStack m_undoStack;
    bool m_applying = false;
    int m_openMacros = 0;
    // Runs once saves of a long text pause, or once a long page is shown
    // (collectOldTexts).
    QTimer m_collectTimer;
    // A long page was opened: its passing copies go back to the system
    // after the collection.
    bool m_returnHeapAfterCollect = false;
};

} // namespace vorn::ui

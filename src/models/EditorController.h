/*
 * Declares what a view binds to and calls: changes go in through the invokable methods and the
 * writable properties, and come back as signals. The selected index is a plain row number, so
 * changes made to the model directly do not adjust it.
 */
#pragma once
// An index-driven editing facade over a block model: a selected block, block
// operations by index or at the selection, and the built-in slash menu.

#include "BlockModel.h"
#include "slash_commands.h"

#include <QObject>
#include <QStringList>

#include <vector>

namespace vorn::ui {

class EditorController : public QObject {
    Q_OBJECT
    Q_PROPERTY(vorn::ui::BlockModel* blockModel READ blockModel CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(bool slashMenuVisible READ slashMenuVisible NOTIFY slashMenuVisibleChanged)
    Q_PROPERTY(QStringList slashMenuItems READ slashMenuItems NOTIFY slashMenuItemsChanged)
    Q_PROPERTY(QString currentPageId READ currentPageId WRITE setCurrentPageId NOTIFY currentPageIdChanged)

public:
    explicit EditorController(QObject* parent = nullptr);

    // The model is a member, so the pointer is good for as long as the controller lives and must
    // not be deleted by the caller.
    BlockModel* blockModel() { return &m_model; }
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    bool slashMenuVisible() const { return m_slashMenuVisible; }
    QStringList slashMenuItems() const { return m_slashMenuItems; }
    QString currentPageId() const { return m_model.pageId(); }
    void setCurrentPageId(const QString& pageId);

    // A negative index means the place below the selection here, while in the other block
    // operations it means the selected block itself.
    Q_INVOKABLE void insertBlock(const QString& type, int index = -1);
    Q_INVOKABLE void deleteBlock(int index);
    Q_INVOKABLE void moveBlockUp(int index);
    Q_INVOKABLE void moveBlockDown(int index);
    Q_INVOKABLE void indentBlock(int index);
    Q_INVOKABLE void outdentBlock(int index);
    Q_INVOKABLE void toggleTodo(int index);
    Q_INVOKABLE void toggleCollapse(int index);

    Q_INVOKABLE void showSlashMenu(const QString& filter = QString());
    Q_INVOKABLE void hideSlashMenu();
    Q_INVOKABLE void filterSlashMenu(const QString& filter);
    Q_INVOKABLE void executeSlashCommand(int menuIndex);
    Q_INVOKABLE void updateBlockContent(int index, const QString& content);

    Q_INVOKABLE void selectNext();
    Q_INVOKABLE void selectPrevious();
    Q_INVOKABLE void focusBlock(int index);

signals:
    void selectedIndexChanged();
    void slashMenuVisibleChanged();
    void slashMenuItemsChanged();
    void currentPageIdChanged();
    // May come without a change of selection, so a view should not wait for selectedIndexChanged
    // to move its focus.
    void blockFocusRequested(int index);

private:
    // Gives -1 when the index is negative and nothing is selected, so the result need not be a
    // row.
    int resolveIndex(int index) const { return index < 0 ? m_selectedIndex : index; }
    bool isRow(int index) const { return index >= 0 && index < m_model.count(); }
    void select(int index);
    void recomputeOfferedCommands();

    BlockModel m_model;
    // -1 stands for no selection.
    int m_selectedIndex = -1;
    bool m_slashMenuVisible = false;
    // The labels of m_offeredCommands, position for position; both change only in
    // recomputeOfferedCommands().
    QStringList m_slashMenuItems;
    // Outlives the hiding of the menu and stays until another filter replaces it.
    QString m_slashFilter;
    std::vector<commands::SlashCommand> m_offeredCommands;
};

} // namespace vorn::ui

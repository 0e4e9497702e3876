/*
 * Carries out editing calls on the block model and keeps the selection, the slash menu and the
 * requests for focus in step with it. Where an operation also moves the selection or asks for
 * focus, it changes the model first, so listeners are told of a row after the model has been asked
 * to change. The menu's labels and the commands behind them are rebuilt together whenever the
 * filter is set.
 */
#include "EditorController.h"

#include <variant>

namespace vorn::ui {

EditorController::EditorController(QObject* parent) : QObject(parent)
{
    recomputeOfferedCommands();
}

void EditorController::setSelectedIndex(int index)
{
    select(index);
}

void EditorController::select(int index)
{
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit selectedIndexChanged();
}

void EditorController::setCurrentPageId(const QString& pageId)
{
    m_model.setPageId(pageId);
    // A row number of the old page means nothing on the new one. The field is set directly, so
    // selectedIndexChanged goes out even if nothing was selected.
    m_selectedIndex = -1;
    emit currentPageIdChanged();
    emit selectedIndexChanged();
}

void EditorController::insertBlock(const QString& type, int index)
{
    // A negative index means just below the selection: with block 4 selected it becomes 5, and
    // with no selection, -1, it becomes 0.
    if (index < 0)
        index = m_selectedIndex + 1 > 0 ? m_selectedIndex + 1 : 0;
    m_model.addBlock(type, index);
    select(index);
    emit blockFocusRequested(index);
}

void EditorController::deleteBlock(int index)
{
    index = resolveIndex(index);
    if (!isRow(index))
        return;
    m_model.removeBlock(index);
    // The selection keeps its number unless that now lies past the end. With no block left it
    // becomes 0 - 1 = -1, which is no selection.
    if (m_selectedIndex >= m_model.count()) {
        m_selectedIndex = m_model.count() - 1;
        emit selectedIndexChanged();
    }
}

void EditorController::moveBlockUp(int index)
{
    index = resolveIndex(index);
    if (index < 1 || !isRow(index))
        return;
    m_model.moveBlock(index, index - 1);
    // The selection goes with the moved block, even if another block was selected before.
    select(index - 1);
}

void EditorController::moveBlockDown(int index)
{
    index = resolveIndex(index);
    if (index < 0 || index >= m_model.count() - 1)
        return;
    m_model.moveBlock(index, index + 1);
    select(index + 1);
}

void EditorController::indentBlock(int index)
{
    m_model.indentBlock(resolveIndex(index));
}

void EditorController::outdentBlock(int index)
{
    m_model.outdentBlock(resolveIndex(index));
}

void EditorController::toggleTodo(int index)
{
    m_model.toggleChecked(resolveIndex(index));
}

void EditorController::toggleCollapse(int index)
{
    m_model.toggleCollapsed(resolveIndex(index));
}

void EditorController::showSlashMenu(const QString& filter)
{
    m_slashFilter = filter;
    recomputeOfferedCommands();
    m_slashMenuVisible = true;
    emit slashMenuVisibleChanged();
}

void EditorController::hideSlashMenu()
{
    if (!m_slashMenuVisible)
        return;
    m_slashMenuVisible = false;
    emit slashMenuVisibleChanged();
}

void EditorController::filterSlashMenu(const QString& filter)
{
    m_slashFilter = filter;
    recomputeOfferedCommands();
}

void EditorController::executeSlashCommand(int menuIndex)
{
    // The index counts in the list as last filtered, not in the full set of commands.
    if (menuIndex < 0 || menuIndex >= static_cast<int>(m_offeredCommands.size()))
        return;
    const blocks::Block block = m_offeredCommands.at(menuIndex).factory();
    const QString type = QString::fromUtf8(blocks::type_name(block));

    const int selected = m_selectedIndex;
    int target = selected;
    // An empty selected block takes the new type in place; otherwise a block is added below it and
    // asks for focus. Without a selection the target is -1 + 1 = 0.
    if (selected >= 0 && m_model.blockContent(selected).isEmpty()) {
        m_model.transformBlock(selected, type);
    } else {
        target = selected + 1;
        m_model.addBlock(type, target);
        select(target);
        emit blockFocusRequested(target);
    }
    // The model was given only the type name, so the heading's level is set separately, on the row
    // that was transformed or added.
    if (const auto* heading = std::get_if<blocks::Heading>(&block))
        m_model.setProperty(target, QStringLiteral("headingLevel"), heading->level);
    hideSlashMenu();
}

void EditorController::updateBlockContent(int index, const QString& content)
{
    m_model.updateContent(index, content);
    // A space ends the command: "/head" shows the menu, "/head x" hides it.
    if (content.startsWith(QLatin1Char('/')) && !content.contains(QLatin1Char(' '))) {
        m_slashFilter = content;
        recomputeOfferedCommands();
        m_slashMenuVisible = true;
        emit slashMenuVisibleChanged();
        return;
    }
    hideSlashMenu();
}

void EditorController::selectNext()
{
    // With no selection this goes on to row 0; in an empty model -1 >= -1 stops it.
    if (m_selectedIndex >= m_model.count() - 1)
        return;
    ++m_selectedIndex;
    emit selectedIndexChanged();
    emit blockFocusRequested(m_selectedIndex);
}

void EditorController::selectPrevious()
{
    if (m_selectedIndex <= 0)
        return;
    --m_selectedIndex;
    emit selectedIndexChanged();
    emit blockFocusRequested(m_selectedIndex);
}

void EditorController::focusBlock(int index)
{
    if (!isRow(index))
        return;
    select(index);
    // Sent even if the row was already selected, as the view may have lost focus since.
    emit blockFocusRequested(index);
}

void EditorController::recomputeOfferedCommands()
{
    m_offeredCommands = commands::filter_commands(m_slashFilter.toStdString());
    m_slashMenuItems.clear();
    // Keeps the order of m_offeredCommands, because executeSlashCommand() takes a position in this
    // list.
    for (const commands::SlashCommand& command : m_offeredCommands)
        m_slashMenuItems.append(QString::fromStdString(command.label));
    emit slashMenuItemsChanged();
}

} // namespace vorn::ui

#pragma once
// The "list" verb's formatters: the notebook and page tree as an indented
// outline or as compact JSON. Pure functions of the two lists.

#include <QString>
#include <QVariantList>

namespace vorn::ui {

struct ListTreeOptions {
    bool includeIds = false;
    bool includeLooseNotes = true;
};

// Notebook maps (notebookId, name) and page maps (pageId, notebookId, title,
// parentId), both in the store's order.
QString format_notebook_page_tree(const QVariantList& notebooks, const QVariantList& pages,
                                  const ListTreeOptions& options);
QString format_notebook_page_tree_json(const QVariantList& notebooks, const QVariantList& pages,
                                       const ListTreeOptions& options);

} // namespace vorn::ui

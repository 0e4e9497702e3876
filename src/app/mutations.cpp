/*
 * Applies the notebook and page verbs to the DataStore. Each function trims its text input,
 * refuses an empty name, title or id, makes its change and then looks the row up again to decide
 * between success and error. An empty map from a lookup counts as no such row. Every failure comes
 * back as an error Result carrying a message.
 */
#include "mutations.h"

#include "DataStore.h"
#include "uuid.h"

#include <QVariantMap>

namespace vorn::ui {

namespace {

Error failure(const QString& message)
{
    return Error(message.toStdString());
}

} // namespace

Result<QString> create_notebook(DataStore& store, const CreateNotebookOptions& options)
{
    const QString name = options.name.trimmed();
    if (name.isEmpty())
        return failure(QStringLiteral("Notebook name is required"));
    const QString id = store.createNotebook(name);
    // An empty id is taken as failure; any other id must still be found in the store before it is
    // returned.
    if (id.isEmpty())
        return failure(QStringLiteral("Failed to create notebook"));
    if (store.getNotebook(id).isEmpty())
        return failure(QStringLiteral("Notebook creation did not persist"));
    return id;
}

Result<void> delete_notebook(DataStore& store, const DeleteNotebookOptions& options)
{
    const QString id = options.notebookId.trimmed();
    if (id.isEmpty())
        return failure(QStringLiteral("Notebook id is required"));
    // This must come before the delete: an unknown id is also absent afterwards, so the later
    // check alone would report success.
    if (store.getNotebook(id).isEmpty())
        return failure(QStringLiteral("Notebook not found: ") + id);
    store.deleteNotebook(id, options.deletePages);
    if (!store.getNotebook(id).isEmpty())
        return failure(QStringLiteral("Notebook delete did not persist"));
    return {};
}

Result<QString> create_page(DataStore& store, const CreatePageOptions& options)
{
    const QString title = options.title.trimmed();
    if (title.isEmpty())
        return failure(QStringLiteral("Page title is required"));
    const QString parentId = options.parentId.trimmed();
    const QString notebookId = options.notebookId.trimmed();

    QVariantMap page;
    if (!parentId.isEmpty()) {
        // The parent decides the notebook, so a second choice is refused rather than ignored.
        if (!notebookId.isEmpty() || options.loose)
            return failure(QStringLiteral("Use either --parent OR (--notebook/--loose), not both"));
        const QVariantMap parent = store.getPage(parentId);
        if (parent.isEmpty())
            return failure(QStringLiteral("Parent page not found: ") + parentId);
        // A child of a loose page is loose too.
        page.insert(QStringLiteral("notebookId"), parent.value(QStringLiteral("notebookId")).toString());
        page.insert(QStringLiteral("parentId"), parent.value(QStringLiteral("pageId")).toString());
        // A parent at depth 2 gives a child at depth 3; a missing depth reads as 0 and gives 1.
        page.insert(QStringLiteral("depth"), parent.value(QStringLiteral("depth")).toInt() + 1);
    } else {
        page.insert(QStringLiteral("parentId"), QString());
        page.insert(QStringLiteral("depth"), 0);
        // Loose is tested first, so it wins over a notebook id given with it. An empty notebookId
        // entry differs from leaving the key out.
        if (options.loose)
            page.insert(QStringLiteral("notebookId"), QString());
        else if (!notebookId.isEmpty())
            page.insert(QStringLiteral("notebookId"), notebookId);
        // Without either the store files the page under the default notebook.
    }

    // The id is made here, so the saved page can be looked up by it below.
    const QString id = QString::fromStdString(Uuid::generate().to_string());
    page.insert(QStringLiteral("pageId"), id);
    page.insert(QStringLiteral("title"), title);
    page.insert(QStringLiteral("sortOrder"), 0);
    page.insert(QStringLiteral("contentMarkdown"), QString());
    store.savePage(page);

    if (store.getPage(id).isEmpty())
        return failure(QStringLiteral("Failed to create page"));
    return id;
}

Result<void> delete_page(DataStore& store, const DeletePageOptions& options)
{
    const QString id = options.pageId.trimmed();
    if (id.isEmpty())
        return failure(QStringLiteral("Page id is required"));
    // As with notebooks, an unknown id has to be caught before the delete.
    if (store.getPage(id).isEmpty())
        return failure(QStringLiteral("Page not found: ") + id);
    // Child pages keep their parent id and show as top-level pages.
    store.deletePage(id);
    if (!store.getPage(id).isEmpty())
        return failure(QStringLiteral("Page delete did not persist"));
    return {};
}

} // namespace vorn::ui

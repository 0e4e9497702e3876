#pragma once
// The command-line verbs that change the database: create and delete
// notebooks and pages, each confirmed by reading the store back.

#include "result.h"

#include <QString>

namespace vorn::ui {

class DataStore;

struct CreateNotebookOptions {
    QString name;
};

struct DeleteNotebookOptions {
    QString notebookId;
    bool deletePages = false;
};

struct CreatePageOptions {
    QString title;
    QString notebookId;
    bool loose = false;
    QString parentId;
};

struct DeletePageOptions {
    QString pageId;
};

// The new notebook's id.
Result<QString> create_notebook(DataStore& store, const CreateNotebookOptions& options);
Result<void> delete_notebook(DataStore& store, const DeleteNotebookOptions& options);
// The new page's id.
Result<QString> create_page(DataStore& store, const CreatePageOptions& options);
Result<void> delete_page(DataStore& store, const DeletePageOptions& options);

} // namespace vorn::ui

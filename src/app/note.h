#pragma once
// The "note" verb: one page's stored markdown, or that markdown rendered to
// sanitised HTML, chosen by id or by exact title.

#include "result.h"

#include <QString>

namespace vorn::ui {

class DataStore;

struct NoteOptions {
    QString pageId;
    QString name;
    bool html = false;
};

// The text to print (ending with a line feed unless empty), or the error.
Result<QString> render_note(DataStore& store, const NoteOptions& options);

} // namespace vorn::ui

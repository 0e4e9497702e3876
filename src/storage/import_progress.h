#pragma once
// Progress texts of a long export or import, sent through the store's
// `importProgress` at most every 100 ms; after each one the event loop runs
// (user input excluded) so the window repaints. Never used while a
// transaction is open: an autosave that ran there would vanish with a
// rollback.

#include <QElapsedTimer>
#include <QString>

namespace vorn::ui {

class DataStore;

class ImportProgress {
public:
    explicit ImportProgress(DataStore* store);
    // Sends `text` when 100 ms have passed since the last one, or always
    // with `force` (a new phase).
    void report(const QString& text, bool force = false);
    // The longest time between two event-processing points so far, in ms.
    qint64 longestGapMs() const { return m_longestGap; }

private:
    DataStore* m_store;
    QElapsedTimer m_sinceLast;
    qint64 m_longestGap = 0;
    bool m_started = false;
};

// The longest gap of the last export or import that finished, for the
// benchmark.
qint64 last_import_progress_gap_ms();

} // namespace vorn::ui

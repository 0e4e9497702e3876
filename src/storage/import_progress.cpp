// Throttled progress with event processing between phases.

#include "import_progress.h"

#include "DataStore.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>

namespace vorn::ui {

namespace {
// Outlives the ImportProgress objects, so the figure can still be read once the import that set it
// is gone.
std::atomic<qint64> g_lastGap{0};
}

ImportProgress::ImportProgress(DataStore* store)
    : m_store(store)
{
    m_sinceLast.start();
}

void ImportProgress::report(const QString& text, bool force)
{
    const qint64 elapsed = m_sinceLast.elapsed();
    // The first report goes out however early it comes, because m_started is still false.
    if (!force && m_started && elapsed < 100)
        return;
    m_longestGap = qMax(m_longestGap, elapsed);
    g_lastGap = m_longestGap;
    m_started = true;
    emit m_store->importProgress(text);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Restarted after the events ran, so the time they took is not counted as a gap.
    m_sinceLast.restart();
}

qint64 last_import_progress_gap_ms()
{
    return g_lastGap;
}

} // namespace vorn::ui

#pragma once
// Another connection to a database file, on a thread of its own, that holds a
// lock while the store under test works: what a second process does.

#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace store_test {

class LockHolder {
public:
    // Runs `begin` (e.g. "BEGIN EXCLUSIVE") and then `work` (may be null),
    // holds the lock for `holdMs` (or until release()), then commits.
    // Returns once the lock is held.
    LockHolder(const QString& path, const char* begin, int holdMs, const char* work = nullptr)
    {
        std::promise<bool> held;
        std::future<bool> ready = held.get_future();
        const QByteArray file = path.toUtf8();
        m_thread = std::thread([this, file, begin, holdMs, work, held = std::move(held)]() mutable {
            sqlite3* db = nullptr;
            bool ok = sqlite3_open(file.constData(), &db) == SQLITE_OK;
            if (ok)
                sqlite3_busy_timeout(db, 5000);
            ok = ok && sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
            ok = ok && (!work || sqlite3_exec(db, work, nullptr, nullptr, nullptr) == SQLITE_OK);
            held.set_value(ok);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return m_letGo; });
            }
            m_committed = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(db);
        });
        m_held = ready.get();
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return m_held; }
    // Lets go now (if the hold time is not up yet) and waits until the
    // holder has committed; whether the commit (and its work) went through.
    bool release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_letGo = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_committed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_letGo = false;
    std::thread m_thread;
    bool m_held = false;
    std::atomic<bool> m_committed{false};
};

} // namespace store_test

// What the sync benches read of a store beside their timings.
#pragma once

#include "DataStore.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace vorn::bench {

// What the database holds, in bytes: the file once its log is copied in,
// which may happen after a large batch returns.
inline qint64 database_bytes(const vorn::ui::DataStore& store)
{
    QSqlQuery q(QSqlDatabase::database(store.connectionName(), false));
    qint64 pages = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
        return pages * q.value(0).toLongLong();
    return QFileInfo(store.databasePath()).size();
}

} // namespace vorn::bench

// The peers this device has paired with, in the paired_devices table.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

// Runs one prepared statement; logs the failure with its message.
bool run_logged(QSqlQuery& query, const char* failureMessage)
{
    QString err;
    if (exec_checked(query, &err))
        return true;
    qCWarning(lcDataStore).noquote() << failureMessage << err;
    return false;
}

// A pin is the Base64 of a 32-byte key; anything else would lock the device
// out for good.
bool is_valid_pin(const QString& publicKey)
{
    // With the abort flag, a character outside the Base64 alphabet gives an empty array, so its
    // size of 0 fails the test instead of the character being skipped. A 32-byte key is 44
    // characters with padding; 24 characters that decode to 16 bytes are refused.
    return QByteArray::fromBase64(publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32;
}

// The key as bound: '' rather than NULL for none (the column is NOT NULL).
QString pin_value(const QString& key)
{
    return key.isEmpty() ? QStringLiteral("") : key;
}

} // namespace

// Lists the most recent pairing first. The list is empty when the store isn't ready or the query
// fails, as well as when nothing is paired.
QVariantList DataStore::getPairedDevices()
{
    QVariantList devices;
    if (!m_ready)
        return devices;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Host and port each fall back on their own: an empty or NULL preferred host yields host, a 0
    // or NULL preferred port yields port. With preferred_port 0 and port 4100 the fourth key pair
    // reports 4100; with preferred_port 5000 it reports 5000, while lastSeenPort stays 4100. The
    // value() indexes below depend on this column order.
    if (!query.exec(QStringLiteral(
            "SELECT device_id, device_name, workspace_id, "
            "COALESCE(NULLIF(preferred_host, ''), host), COALESCE(NULLIF(preferred_port, 0), port), "
            "host, port, last_seen, paired_at, COALESCE(public_key, '') FROM paired_devices "
            "ORDER BY paired_at DESC")))
        return devices;
    while (query.next()) {
        // The table query has one workspace column, so the same text is handed out under both
        // workspace keys.
        const QString workspace = query.value(2).toString();
        devices.append(QVariantMap{
            {QStringLiteral("deviceId"), query.value(0).toString()},
            {QStringLiteral("deviceName"), query.value(1).toString()},
            {QStringLiteral("workspaceName"), workspace},
            {QStringLiteral("workspaceId"), workspace},
            {QStringLiteral("host"), query.value(3).toString()},
            {QStringLiteral("port"), query.value(4).toInt()},
            {QStringLiteral("lastSeenHost"), query.value(5).toString()},
            {QStringLiteral("lastSeenPort"), query.value(6).toInt()},
            {QStringLiteral("lastSeen"), query.value(7).toString()},
            {QStringLiteral("pairedAt"), query.value(8).toString()},
            {QStringLiteral("publicKey"), query.value(9).toString()},
        });
    }
    return devices;
}

// Inserts the device or refreshes the row with the same id. An existing row keeps its endpoints
// and paired_at, since the update doesn't name them.
void DataStore::savePairedDevice(const QString& deviceId, const QString& deviceName, const QString& workspaceId,
                                 const QString& publicKey)
{
    if (!m_ready || deviceId.isEmpty())
        return;
    QString key = publicKey.trimmed();
    if (!key.isEmpty() && !is_valid_pin(key)) {
        // The pairing itself stands; only the unusable pin is dropped.
        qCWarning(lcDataStore).noquote() << "DataStore: Paired device key ignored (not a 32-byte key):" << deviceId;
        key.clear();
    }
    QSqlQuery query(m_db);
    // An empty key never erases a stored pin: the CASE keeps the old one, so pairing again without
    // a key leaves it in place. A valid new key replaces it. Removing a pin while keeping the
    // device goes through setPairedDeviceKey.
    query.prepare(QStringLiteral(
        "INSERT INTO paired_devices (device_id, device_name, workspace_id, last_seen, public_key) "
        "VALUES (?, ?, ?, CURRENT_TIMESTAMP, ?) ON CONFLICT(device_id) DO UPDATE SET "
        "device_name = excluded.device_name, workspace_id = excluded.workspace_id, last_seen = CURRENT_TIMESTAMP, "
        "public_key = CASE WHEN excluded.public_key <> '' THEN excluded.public_key ELSE paired_devices.public_key END"));
    query.addBindValue(deviceId);
    query.addBindValue(deviceName);
    query.addBindValue(workspaceId);
    query.addBindValue(pin_value(key));
    if (run_logged(query, "DataStore: Failed to save paired device:"))
        emit pairedDevicesChanged();
}

// Replaces the pin of a known device; an empty key clears it. Unlike savePairedDevice, a malformed
// key ends the call here and leaves the stored pin as it was, and an unknown id creates no row.
void DataStore::setPairedDeviceKey(const QString& deviceId, const QString& publicKey)
{
    const QString id = deviceId.trimmed();
    const QString key = publicKey.trimmed();
    if (!m_ready || id.isEmpty())
        return;
    if (!key.isEmpty() && !is_valid_pin(key)) {
        qCWarning(lcDataStore).noquote() << "DataStore: Paired device key ignored (not a 32-byte key):" << id;
        return;
    }
    WriteTransaction tx(m_db);
    if (!tx.isActive()) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to set paired device key:" << tx.error();
        return;
    }
    QSqlQuery query(m_db);
    // The last condition leaves out a row that already holds this key, so setting the same pin
    // twice changes 0 rows and sends no signal. That is why the key is bound twice, around the id.
    query.prepare(QStringLiteral("UPDATE paired_devices SET public_key = ? WHERE device_id = ? AND public_key <> ?"));
    query.addBindValue(pin_value(key));
    query.addBindValue(id);
    query.addBindValue(pin_value(key));
    if (!run_logged(query, "DataStore: Failed to set paired device key:"))
        return;
    // The count is taken right after the update, but the signal waits for the commit: listeners
    // must not be told of a key that was not stored.
    const int changed = query.numRowsAffected();
    if (!tx.commit()) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to set paired device key:" << tx.error();
        return;
    }
    if (changed > 0)
        emit pairedDevicesChanged();
}

// A name that is blank after trimming is ignored, so a device can't lose its name this way.
// Renaming also refreshes last_seen.
void DataStore::setPairedDeviceName(const QString& deviceId, const QString& deviceName)
{
    const QString id = deviceId.trimmed();
    const QString name = deviceName.trimmed();
    if (!m_ready || id.isEmpty() || name.isEmpty())
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE paired_devices SET device_name = ?, last_seen = CURRENT_TIMESTAMP WHERE device_id = ?"));
    query.addBindValue(name);
    query.addBindValue(id);
    if (run_logged(query, "DataStore: Failed to rename paired device:") && query.numRowsAffected() > 0)
        emit pairedDevicesChanged();
}

// Records the endpoint in host and port only. A preferred endpoint stays in force, so
// getPairedDevices goes on reporting it as "host" and "port" and shows the new values as
// "lastSeenHost" and "lastSeenPort".
void DataStore::updatePairedDeviceEndpoint(const QString& deviceId, const QString& host, int port)
{
    if (!m_ready || deviceId.isEmpty())
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE paired_devices SET host = ?, port = ?, last_seen = CURRENT_TIMESTAMP WHERE device_id = ?"));
    query.addBindValue(host);
    query.addBindValue(port);
    query.addBindValue(deviceId);
    if (run_logged(query, "DataStore: Failed to update paired device endpoint:") && query.numRowsAffected() > 0)
        emit pairedDevicesChanged();
}

void DataStore::markPairedDeviceSeen(const QString& deviceId)
{
    if (!m_ready || deviceId.isEmpty())
        return;
    // The time has whole seconds: within one second nothing changes, and
    // nobody is told.
    QSqlQuery query(m_db);
    // IS NOT also matches a NULL last_seen, which <> would pass over, so a device without a time
    // gets its first one. A second call at 12:00:05 finds 12:00:05 stored and updates 0 rows.
    query.prepare(QStringLiteral("UPDATE paired_devices SET last_seen = CURRENT_TIMESTAMP "
                                 "WHERE device_id = ? AND last_seen IS NOT CURRENT_TIMESTAMP"));
    query.addBindValue(deviceId);
    if (run_logged(query, "DataStore: Failed to mark paired device seen:") && query.numRowsAffected() > 0)
        emit pairedDevicesChanged();
}

// Sets the preferred and the last seen endpoint to the same values; a later
// updatePairedDeviceEndpoint moves only the latter. An empty host or a port outside 1 to 65535 is
// ignored, so this call can't clear a preference. Port 0 in particular would read as "none" in
// getPairedDevices.
void DataStore::setPairedDevicePreferredEndpoint(const QString& deviceId, const QString& host, int port)
{
    const QString trimmedHost = host.trimmed();
    if (!m_ready || deviceId.isEmpty() || trimmedHost.isEmpty() || port < 1 || port > 65535)
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE paired_devices SET preferred_host = ?, host = ?, preferred_port = ?, port = ?, "
        "last_seen = CURRENT_TIMESTAMP WHERE device_id = ?"));
    query.addBindValue(trimmedHost);
    query.addBindValue(trimmedHost);
    query.addBindValue(port);
    query.addBindValue(port);
    query.addBindValue(deviceId);
    if (run_logged(query, "DataStore: Failed to set paired device preferred endpoint:")
        && query.numRowsAffected() > 0)
        emit pairedDevicesChanged();
}

// Deletes the whole row, its pin and endpoints included, so a later savePairedDevice for this id
// starts with no stored key. The signal follows any successful statement, even if no row had this
// id.
void DataStore::removePairedDevice(const QString& deviceId)
{
    if (!m_ready)
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM paired_devices WHERE device_id = ?"));
    query.addBindValue(deviceId);
    if (run_logged(query, "DataStore: Failed to remove paired device:"))
        emit pairedDevicesChanged();
}

// Empties the table in one statement and signals once, not per device, also when it was already
// empty.
void DataStore::clearPairedDevices()
{
    if (!m_ready)
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM paired_devices"));
    if (run_logged(query, "DataStore: Failed to clear paired devices:"))
        emit pairedDevicesChanged();
}

} // namespace vorn::ui

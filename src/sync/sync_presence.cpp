/*
 * Converts a SyncPresence to JSON bytes and back, with the same five key names on both sides.
 * Reading is strict about the document as a whole but lenient about each field, so a payload with
 * a missing or mistyped field still yields a presence.
 */
#include "sync_presence.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace vorn::ui {

namespace {

int whole_int_or(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range test has to come before the cast, because converting a double outside int's range
    // is undefined. 3.0 passes as 3, while 2.5 and 3000000000 give the fallback.
    if (!std::isfinite(number) || std::trunc(number) != number || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(number);
}

} // namespace

QByteArray serializeSyncPresence(const SyncPresence& presence)
{
    QJsonObject object;
    object.insert(QStringLiteral("autoSyncEnabled"), presence.autoSyncEnabled);
    object.insert(QStringLiteral("blockIndex"), presence.blockIndex);
    object.insert(QStringLiteral("cursorPos"), presence.cursorPos);
    object.insert(QStringLiteral("pageId"), presence.pageId);
    object.insert(QStringLiteral("titlePreview"), presence.titlePreview);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<SyncPresence> parseSyncPresence(const QByteArray& payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    SyncPresence presence;
    const QJsonValue autoSync = object.value(QStringLiteral("autoSyncEnabled"));
    // Only a JSON true switches this on; the number 1 or the string "true" reads as false.
    presence.autoSyncEnabled = autoSync.isBool() && autoSync.toBool();
    presence.pageId = object.value(QStringLiteral("pageId")).toString();
    presence.titlePreview = object.value(QStringLiteral("titlePreview")).toString();
    // An absent key is not a double either, so it also ends at -1.
    presence.blockIndex = whole_int_or(object.value(QStringLiteral("blockIndex")), -1);
    presence.cursorPos = whole_int_or(object.value(QStringLiteral("cursorPos")), -1);
    presence.receivedAtMs = 0;
    return presence;
}

} // namespace vorn::ui

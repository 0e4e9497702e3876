#pragma once
// The PresenceUpdate payload: where a connected device's user is (page,
// caret, the title being typed) and whether it syncs automatically.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace vorn::ui {

struct SyncPresence {
    bool autoSyncEnabled = false;
    QString pageId;
    // -1 for none; also the page title when cursorPos is 0 or more.
    int blockIndex = -1;
    int cursorPos = -1;
    QString titlePreview;
    // Set by the receiver; never sent.
    qint64 receivedAtMs = 0;

    // The five fields that travel.
    bool sameSentFields(const SyncPresence& other) const
    {
        return autoSyncEnabled == other.autoSyncEnabled && pageId == other.pageId && blockIndex == other.blockIndex
            && cursorPos == other.cursorPos && titlePreview == other.titlePreview;
    }
};

// Compact JSON with the keys in ascending order.
QByteArray serializeSyncPresence(const SyncPresence& presence);
// None for an empty payload, broken JSON or JSON that is not an object;
// wrongly typed fields take their defaults.
std::optional<SyncPresence> parseSyncPresence(const QByteArray& payload);

} // namespace vorn::ui

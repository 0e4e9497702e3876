import QtQuick
import Qt.labs.settings

// The settings object of one preference group. Values are read and written
// by key: Qt.labs.settings 6.4 writes the defaults of declared properties over
// stored values whenever an earlier-declared key is missing, so the groups
// declare none. The INI store gives text back; the typed reads convert it.
Settings {
    id: store

    function readBool(key, fallback) {
        const raw = value(key)
        if (raw === undefined || raw === null)
            return fallback
        if (typeof raw === "boolean")
            return raw
        const text = String(raw).trim().toLowerCase()
        if (text === "true" || text === "1")
            return true
        if (text === "false" || text === "0")
            return false
        return fallback
    }

    function readInt(key, fallback) {
        const raw = value(key)
        if (raw === undefined || raw === null)
            return fallback
        const number = typeof raw === "number" ? raw : parseInt(String(raw), 10)
        return isNaN(number) ? fallback : Math.trunc(number)
    }

    function readString(key, fallback) {
        const raw = value(key)
        return raw === undefined || raw === null ? fallback : String(raw)
    }

    // Writes only a value that differs from the stored one, so assigning a
    // preference the value it has writes nothing.
    function writeBool(key, newValue) {
        if (value(key) === undefined || readBool(key, !newValue) !== newValue)
            setValue(key, newValue)
    }

    function writeInt(key, newValue) {
        if (value(key) === undefined || readInt(key, NaN) !== newValue)
            setValue(key, newValue)
    }

    function writeString(key, newValue) {
        if (value(key) === undefined || readString(key, "") !== newValue)
            setValue(key, newValue)
    }
}

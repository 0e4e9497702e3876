#pragma once
// Names of the folders and files an export writes: cleaned, short enough for
// every file system, never a device name, and never one that would replace
// a file the export did not write.

#include <QSet>
#include <QString>

namespace vorn::ui {

// Components are cut to this many UTF-8 bytes before any suffix is added.
inline constexpr int max_export_component_bytes = 120;

// `sanitize_export_component` of `text`, `fallback` when that is empty, cut
// at a character boundary to the byte limit, with "_" after a name Windows
// reserves for a device.
QString export_name_component(const QString& text, const QString& fallback);

// The names taken in one folder of an export. A name is taken when this
// export used it or when something of that name is on disk that the
// previous export's manifest does not list (so not ours to replace).
// Names compare case-folded: one file on a case-insensitive disk.
class ExportNameSet {
public:
    // `folder`: absolute path of the folder the names live in; `ours`: the
    // names in it that the previous manifest lists.
    ExportNameSet(QString folder, const QSet<QString>& ours);

    // `base` + "." + `extension` (no dot without an extension), else
    // "base (2)...", "base (3)..." until one is free; claimed on return.
    QString claim(const QString& base, const QString& extension);

private:
    bool taken(const QString& name) const;

    QString m_folder;
    QSet<QString> m_ours;
    QSet<QString> m_used;
};

} // namespace vorn::ui

// Export folder and file names.

#include "export_naming.h"

#include "datastore_shared.h"

#include <QFileInfo>

namespace vorn::ui {

// Cleans the text, falls back when nothing is left, then cuts by UTF-8 size. Fifty characters of
// three bytes each make 150 bytes, so the cut keeps the first 40.
QString export_name_component(const QString& text, const QString& fallback)
{
    QString name = sanitize_export_component(text);
    if (name.isEmpty())
        name = fallback;
    if (name.toUtf8().size() > max_export_component_bytes) {
        qsizetype bytes = 0;
        qsizetype cut = 0;
        while (cut < name.size()) {
            // A surrogate pair counts as one four-byte character and is stepped over whole, so the
            // cut cannot split it.
            const bool pair = name.at(cut).isHighSurrogate() && cut + 1 < name.size();
            const uint code = pair ? QChar::surrogateToUcs4(name.at(cut), name.at(cut + 1)) : name.at(cut).unicode();
            const int width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
            if (bytes + width > max_export_component_bytes)
                break;
            bytes += width;
            cut += pair ? 2 : 1;
        }
        name.truncate(cut);
        // The cut may fall right after a space or a dot, and Windows drops those from the end of a
        // name.
        while (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
            name.chop(1);
        if (name.isEmpty())
            name = fallback;
    }
    // A cleaned name holds no forbidden character, so an unsafe one is a
    // device name such as "CON".
    if (!is_safe_attachment_id(name))
        name += QLatin1Char('_');
    return name;
}

ExportNameSet::ExportNameSet(QString folder, const QSet<QString>& ours)
    : m_folder(std::move(folder))
{
    for (const QString& name : ours)
        m_ours.insert(name.toCaseFolded());
}

// The order matters: a name used in this run is taken even if the old manifest lists it, so two
// pages cannot share one file.
bool ExportNameSet::taken(const QString& name) const
{
    const QString key = name.toCaseFolded();
    if (m_used.contains(key))
        return true;
    if (m_ours.contains(key))
        return false;
    // exists() follows links and reports a dangling one as missing, hence the second test.
    return QFileInfo::exists(m_folder + QLatin1Char('/') + name) || QFileInfo(m_folder + QLatin1Char('/') + name).isSymLink();
}

// With "Notes.md" and "Notes (2).md" taken, "Notes" and "md" give "Notes (3).md".
QString ExportNameSet::claim(const QString& base, const QString& extension)
{
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    QString name = base + suffix;
    for (qint64 n = 2; taken(name); ++n)
        name = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + suffix;
    m_used.insert(name.toCaseFolded());
    return name;
}

} // namespace vorn::ui

#pragma once
// What the export writer and the import readers share about an export
// folder: format names, attachment file names and references, the HTML page
// document and the page text it carries.

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace vorn::ui {

inline constexpr auto export_manifest_file_name = "vorn-export.json";
inline constexpr auto export_format_markdown = "markdown";
inline constexpr auto export_format_html = "html";

// "markdown" for "markdown"/"md", "html" for "html"/"htm" (trimmed, any
// case), else empty.
QString normalize_export_format(const QString& format);

// The file extension of an attachment of that MIME type.
QString extension_from_mime_type(const QString& mimeType);

// Every attachment id that "image://attachments/<id>" references name.
QSet<QString> collect_attachment_ids_from_markdown(const QString& markdown);

// References to written attachments point at their file,
// "attachments/<file>"; the others stay.
QString rewrite_attachment_urls_in_markdown(const QString& markdown, const QHash<QString, QString>& attachmentPaths);

// "&", "<", ">" and the double quote as entities.
QString html_escape_export(const QString& text);

// One exported HTML page. `markdown` is the stored text; the hidden copy
// gets its attachment references pointed at `attachmentPaths` and the
// rendered body shows those files. Links to pages listed in `pageFiles`
// point at their files.
QString html_document_for_page(const QString& title, const QString& markdown, const QString& pageId,
                               const QString& notebookId, const QHash<QString, QString>& pageFiles,
                               const QHash<QString, QString>& attachmentPaths = {});

// The page text an exported HTML page carries in its hidden textarea, or no
// value when it has none.
std::optional<QString> extract_embedded_markdown_from_vorn_html(const QString& html);

} // namespace vorn::ui

#pragma once
// Text conversions of the Notion import: paths relative to the export root,
// link targets, link rewriting, CSV tables, titles and the workspace name.

#include <QHash>
#include <QString>

namespace vorn::ui {

QString notion_normalize_relative_path(const QString& path);
// The root-relative path a link in a page of `pageDir` names, or empty when
// it names no file inside the export.
QString notion_resolve_relative_target(const QString& pageDir, const QString& target);
QString notion_rewrite_internal_links(const QString& text, const QString& pageDir,
                                      const QHash<QString, QString>& targets);
QString notion_csv_to_markdown_table(const QString& csv);
// A file's base name without the id Notion appends.
QString strip_notion_export_suffix(const QString& baseName);
// The workspace name index.html shows, or empty.
QString notion_workspace_name_from_index_html(const QString& html);

} // namespace vorn::ui

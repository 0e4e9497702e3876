/*
 * Finds one page and returns its text for printing. A title is first turned into an id by scanning
 * all pages, after which both ways of choosing share one lookup, optional HTML rendering and the
 * final line feed.
 */
#include "note.h"

#include "Cmark.h"
#include "DataStore.h"

#include <QStringList>
#include <QVariantMap>

namespace vorn::ui {

namespace {

Result<QVariantMap> resolve_page_by_id(DataStore& store, const QString& pageId)
{
    const QVariantMap page = store.getPage(pageId);
    if (page.isEmpty())
        return Result<QVariantMap>::err(QStringLiteral("Page not found: %1").arg(pageId).toStdString());
    return page;
}

} // namespace

Result<QString> render_note(DataStore& store, const NoteOptions& options)
{
    const QString pageId = options.pageId.trimmed();
    const QString name = options.name.trimmed();
    // The two tests are equal when both values are blank or both are filled, so this one
    // comparison refuses either case.
    if (pageId.isEmpty() == name.isEmpty())
        return Result<QString>::err("Provide exactly one of --id or --name");

    QString resolvedId = pageId;
    if (resolvedId.isEmpty()) {
        QStringList matches;
        const QVariantList pages = store.getAllPages();
        for (const QVariant& item : pages) {
            const QVariantMap page = item.toMap();
            // The comparison is case-sensitive and covers the whole title: "Plan" does not match
            // "plan".
            if (page.value(QStringLiteral("title")).toString() == name)
                matches.append(page.value(QStringLiteral("pageId")).toString());
        }
        if (matches.isEmpty())
            return Result<QString>::err(QStringLiteral("Page not found by name: %1").arg(name).toStdString());
        // Titles need not be unique, so a shared one is an error instead of an arbitrary pick.
        if (matches.size() > 1)
            return Result<QString>::err(
                QStringLiteral("Multiple pages match name: %1").arg(name).toStdString());
        resolvedId = matches.constFirst();
    }

    Result<QVariantMap> page = resolve_page_by_id(store, resolvedId);
    if (page.is_err())
        return page.unwrap_err();

    QString text = page.unwrap().value(QStringLiteral("contentMarkdown")).toString();
    if (options.html) {
        Cmark renderer;
        text = renderer.toHtml(text);
    }
    // "abc" gains a line feed, "abc\n" stays as it is, and empty text stays empty.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text.append(QLatin1Char('\n'));
    return text;
}

} // namespace vorn::ui

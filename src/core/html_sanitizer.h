#pragma once
// The HTML sanitiser of rendered markdown: every tag is dropped or rebuilt from
// an allow list of tags, attributes and style properties, values escaped anew.

#include <QHash>
#include <QString>
#include <QStringView>

namespace vorn::ui {

// Each UTF-16 code unit lower-cased on its own (simple mapping).
QString lower(QStringView text);

bool isAllowedTagName(QStringView name);
// Link addresses: http, https, mailto, file and the app's own vorn:// links.
bool isSafeHref(QStringView href);
// Image sources: attachments, resources and inline image data only. Local and
// network-share files are refused: a page from a peer must not make the app
// load them by itself.
bool isSafeImageSource(QStringView src);
// The allowed declarations as "prop:value;", or an empty string.
QString sanitizeStyle(QStringView style);

// Character references ("&amp;", "&#39;", "&#x27;", ...) decoded once.
QString decodeCharacterReferences(QStringView text);
// The attributes after a tag name: lower-cased names to values, values with
// their character references decoded (the last occurrence of a name wins).
QHash<QString, QString> parseAttributes(QStringView text);
// The tag rebuilt from the allow list, or an empty string when it is dropped.
QString buildAllowedTag(QStringView name, const QHash<QString, QString>& attributes, bool closing,
                        bool selfClosing);

// Finds the ends of "<!-- ... -->" comments in one text, so that a comment is
// taken whole even when it contains ">". Reuses what it learnt in earlier calls,
// which must come in left-to-right order.
class HtmlCommentScanner {
public:
    explicit HtmlCommentScanner(QStringView text);
    // When a closed comment starts at `lt`, the position just after its "-->";
    // otherwise -1.
    qsizetype commentEndAt(qsizetype lt);

private:
    QStringView m_text;
    qsizetype m_missingFrom;
};

// The tag scanner over rendered HTML: text is kept as it is, comments,
// declarations and processing instructions are dropped, script and style
// elements go with their content, and every other tag passes buildAllowedTag.
QString sanitizeHtml(QStringView html);

} // namespace vorn::ui

#pragma once
// The HTML sanitiser of rendered markdown: every tag is dropped or rebuilt from
// an allow list of tags, attributes and style properties, values escaped anew,
// and the elements it writes are always well nested.

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

namespace vorn::ui {

// Each UTF-16 code unit lower-cased on its own (simple mapping).
QString lower(QStringView text);

bool isAllowedTagName(QStringView name);
// Link addresses: http, https, mailto, file and the app's own vorn:// links.
// Judged after trimming white space; the trimmed form is the one to write.
bool isSafeHref(QStringView href);
// Image sources: attachments, resources and inline image data only. Local and
// network-share files are refused: a page from a peer must not make the app
// load them by itself. Judged, like links, on the trimmed form.
bool isSafeImageSource(QStringView src);
// The allowed declarations as "prop:value;", or an empty string. Each value
// must have the form its property takes (colour, size, keyword, family list);
// font sizes above 72pt (96px) come out as 72pt (96px).
QString sanitizeStyle(QStringView style);

// Character references ("&amp;", "&#39;", "&#x27;", ...) decoded once.
QString decodeCharacterReferences(QStringView text);
// The attributes after a tag name: lower-cased names to values, values with
// their character references decoded (the last occurrence of a name wins).
QHash<QString, QString> parseAttributes(QStringView text);
// The tag rebuilt from the allow list, or an empty string when it is dropped.
// A self-closing tag of an element that is not void comes out as start and end.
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

// The tag scanner over rendered HTML, fed one fragment at a time: text is kept
// as it is, comments, declarations and processing instructions are dropped,
// script and style elements go with their content, and every other tag passes
// the allow list. End tags that close nothing are dropped, a link never opens
// inside a link, and whatever a fragment left open is closed at its end.
class HtmlSanitizer {
public:
    // May rewrite the text between two tags of a UTF-8 fragment: appends the
    // rewritten HTML, which is then sanitised like the rest, and returns true;
    // or returns false to keep the text as it is.
    using TextHook = bool (*)(QStringView text, QString& rewritten);
    // Cheap test on the UTF-8 text whether the hook could rewrite it at all.
    using TextHookFilter = bool (*)(QByteArrayView text);

    explicit HtmlSanitizer(qsizetype expectedSize = 0);

    void appendFragment(QStringView html);
    // The same for UTF-8 input (as cmark renders it), decoded straight into
    // the output.
    void appendFragment(QByteArrayView utf8, TextHook hook = nullptr, TextHookFilter filter = nullptr);
    QString take() { return std::move(m_out); }

private:
    struct Open {
        int element;
        bool written;
    };

    template <typename Source>
    void scan(const Source& source);
    template <typename Source>
    void appendSegment(const Source& source, qsizetype from, qsizetype to);
    void startTag(int element, QStringView attributes, bool selfClosing);
    void endTag(int element);
    void closeAll();

    QString m_out;
    QString m_scratch;
    QString m_hookText;
    QString m_hookOut;
    QList<Open> m_open;
    int m_openCount[32] = {};
    int m_writtenLinks = 0;
};

QString sanitizeHtml(QStringView html);

} // namespace vorn::ui

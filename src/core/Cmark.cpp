#include "Cmark.h"

#include "html_sanitizer.h"

#include <QRegularExpression>

#include <cmark.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>


namespace vorn::ui {
namespace {

// Cheap test before the regular expression: four digits and a hyphen.
bool mayHoldDate(QStringView text)
{
    for (qsizetype i = text.indexOf(u'-', 4); i >= 0; i = text.indexOf(u'-', i + 1)) {
        if (text[i - 1].isDigit() && text[i - 2].isDigit() && text[i - 3].isDigit() && text[i - 4].isDigit())
            return true;
    }
    return false;
}

void appendWithDateLinks(QString& out, QStringView segment)
{
    if (segment.size() < 10 || !mayHoldDate(segment)) {
        out += segment;
        return;
    }
    static const QRegularExpression isoDateOrDateTime(
        QStringLiteral(R"(\b(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}(?::\d{2})?))?\b)"));
    qsizetype copied = 0;
    auto it = isoDateOrDateTime.globalMatch(segment);
    while (it.hasNext()) {
        const auto m = it.next();
        out += segment.mid(copied, m.capturedStart() - copied);
        // Digits, "-" and ":" only: nothing to escape.
        const QStringView date = m.capturedView(1);
        const QStringView time = m.capturedView(2);
        out += u"<a href=\"vorn://date/";
        out += date;
        if (!time.isEmpty()) {
            out += u'T';
            out += time;
        }
        out += u"\" style=\"color:#888888; text-decoration:none;\">";
        out += date;
        if (!time.isEmpty()) {
            out += u' ';
            out += time;
        }
        out += u"</a>";
        copied = m.capturedEnd();
    }
    out += segment.mid(copied);
}

// The same test on rendered UTF-8, before any text is decoded.
bool mayHoldDateUtf8(QByteArrayView text)
{
    auto digit = [&](qsizetype i) { return text[i] >= '0' && text[i] <= '9'; };
    for (qsizetype i = text.indexOf('-', 4); i >= 0; i = text.indexOf('-', i + 1)) {
        if (digit(i - 1) && digit(i - 2) && digit(i - 3) && digit(i - 4))
            return true;
    }
    return false;
}

bool linkDatesInText(QStringView text, QString& rewritten)
{
    if (text.size() < 10 || !mayHoldDate(text))
        return false;
    appendWithDateLinks(rewritten, text);
    return true;
}

constexpr int kCmarkOptions = CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS;

// cmark 0.30 spends a node on every "<", "&", "[", "]" and "!" that it reads
// as text, about thirty times what plain text costs, and every link it closes
// walks all the image openers ("![") still open before it, so runs of "![[]()"
// take quadratic time. Within each stretch between blank lines (no paragraph
// crosses one), such characters beyond fixed budgets reach cmark as stand-ins
// that it reads as plain text, and the stand-ins become the original
// characters again in the document tree before it is rendered. Text, code and
// raw HTML so keep every character; only links and images past a budget no
// longer form, and no ordinary page comes near one.
constexpr int kSpecialsPerStretch = 4096;
// A paragraph of 360 images stays within it.
constexpr qint64 kOpenerWalksPerStretch = 1 << 16;

enum Special { Lt, Amp, OpenBracket, CloseBracket, Bang, SpecialCount };
constexpr char kSpecialChars[SpecialCount] = {'<', '&', '[', ']', '!'};

// Stand-ins are characters the text does not hold, which cmark reads as
// plain text: control characters when five are free (one byte each, so the
// text grows least), else private-use characters.
struct StandIns {
    char bytes[SpecialCount][3];
    int length; // 1 or 3
    char original[256] = {}; // of a one-byte stand-in
};

std::optional<StandIns> pickStandIns(const QByteArray& utf8)
{
    constexpr char32_t firstPrivate = 0xE000;
    constexpr char32_t lastPrivate = 0xF8FF;
    std::vector<bool> used(lastPrivate + 1 - firstPrivate + 32);
    auto mark = [&](char32_t cp) {
        if (cp < 32)
            used[cp] = true;
        else if (cp >= firstPrivate && cp <= lastPrivate)
            used[32 + cp - firstPrivate] = true;
    };
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.constData());
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] < 32) {
            mark(s[i]);
        } else if ((s[i] == 0xEE || s[i] == 0xEF) && i + 2 < n) {
            mark((char32_t(s[i] & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
        } else if (s[i] == '&' && i + 2 < n && s[i + 1] == '#') {
            // A numeric reference becomes its character in cmark's tree, where
            // it must not pass for a stand-in.
            const bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
            char32_t cp = 0;
            for (qsizetype k = i + (hex ? 3 : 2); k < n && k < i + 12; ++k) {
                int digit = -1;
                if (std::isdigit(s[k]))
                    digit = s[k] - '0';
                else if (hex && std::isxdigit(s[k]))
                    digit = std::tolower(s[k]) - 'a' + 10;
                if (digit < 0)
                    break;
                cp = cp * (hex ? 16 : 10) + char32_t(digit);
            }
            mark(cp);
        }
    }
    StandIns standIns;
    int found = 0;
    // Not NUL (cmark replaces it) nor tab, line feed, vertical tab, form feed
    // and carriage return (blanks or line ends to cmark).
    for (char32_t cp = 1; cp < 32 && found < SpecialCount; ++cp) {
        if (cp >= 9 && cp <= 13)
            continue;
        if (!used[cp])
            standIns.bytes[found++][0] = char(cp);
    }
    if (found == SpecialCount) {
        standIns.length = 1;
        for (int k = 0; k < SpecialCount; ++k)
            standIns.original[static_cast<unsigned char>(standIns.bytes[k][0])] = kSpecialChars[k];
        return standIns;
    }
    found = 0;
    for (char32_t cp = firstPrivate; cp <= lastPrivate && found < SpecialCount; ++cp) {
        if (used[32 + cp - firstPrivate])
            continue;
        char* b = standIns.bytes[found++];
        b[0] = char(0xE0 | (cp >> 12));
        b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
    }
    if (found < SpecialCount)
        return std::nullopt;
    standIns.length = 3;
    return standIns;
}

struct BoundedMarkdown {
    QByteArray text;
    bool changed = false;
    // Unset when the text holds every candidate: then only brackets past the
    // walk budget are bounded, by escaping them.
    std::optional<StandIns> standIns;
};

bool isAsciiPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

BoundedMarkdown boundForCmark(const QByteArray& in)
{
    BoundedMarkdown bounded;
    const char* s = in.constData();
    const qsizetype n = in.size();
    // Written straight into a buffer large enough for every character to
    // grow to three bytes, once the first one is replaced.
    char* out = nullptr;
    qsizetype copiedTo = 0;
    bool picked = false;
    auto replace = [&](qsizetype at, qsizetype length, const char* with, qsizetype withLength) {
        if (!bounded.changed) {
            bounded.changed = true;
            bounded.text.resize(3 * n);
            out = bounded.text.data();
        }
        std::memcpy(out, s + copiedTo, size_t(at - copiedTo));
        out += at - copiedTo;
        std::memcpy(out, with, size_t(withLength));
        out += withLength;
        copiedTo = at + length;
    };
    // False when no stand-in can be had; the character then stays.
    auto standIn = [&](qsizetype at, Special which) {
        if (!picked) {
            bounded.standIns = pickStandIns(in);
            picked = true;
        }
        if (!bounded.standIns)
            return false;
        replace(at, 1, bounded.standIns->bytes[which], bounded.standIns->length);
        return true;
    };

    // Per stretch: the "<", "&" and "!" read so far that can start nothing
    // (text to cmark, at a node each), the brackets, the image openers (at
    // least as many as are open), and an upper bound on the openers that the
    // links closed so far have walked.
    int loose = 0;
    int brackets = 0;
    qint64 imageOpeners = 0;
    qint64 walks = 0;
    qsizetype lineStart = 0;
    // Past the walk budget no bracket reaches cmark, whatever the exceptions.
    auto bracketsOff = [&] { return walks > kOpenerWalksPerStretch; };
    auto escapeBracket = [&](qsizetype at) {
        replace(at, 1, s[at] == '[' ? "\\[" : "\\]", 2);
    };
    auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto next = [&](qsizetype i) { return i + 1 < n ? s[i + 1] : '\0'; };
    // Whether only blanks stand between the line's start and `at`.
    auto blanksBefore = [&](qsizetype at) {
        while (at > lineStart && (s[at - 1] == ' ' || s[at - 1] == '\t'))
            --at;
        return at == lineStart;
    };
    static constexpr auto kInteresting = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : {'\n', '\r', '\\', '!', '[', ']', '<', '&'})
            table[c] = true;
        return table;
    }();
    for (qsizetype i = 0; i < n; ++i) {
        while (i < n && !kInteresting[static_cast<unsigned char>(s[i])])
            ++i;
        if (i == n)
            break;
        const char c = s[i];
        if (c == '\n' || c == '\r') {
            const bool blank = blanksBefore(i);
            // "\r\n" ends one line, not two: a stretch ends only where cmark
            // sees a blank line.
            if (c == '\r' && next(i) == '\n')
                ++i;
            if (blank) {
                loose = 0;
                brackets = 0;
                imageOpeners = 0;
                walks = 0;
            }
            lineStart = i + 1;
            continue;
        }
        switch (c) {
        case '\\':
            // An escaped character is text to cmark already.
            if (isAsciiPunctuation(next(i)))
                ++i;
            break;
        case '!':
            if (next(i) == '[') {
                if (bracketsOff() || brackets >= kSpecialsPerStretch) {
                    // Its bracket, read next, is bounded on its own.
                    standIn(i, Bang);
                } else {
                    ++brackets;
                    ++imageOpeners;
                    ++i;
                }
            } else if (++loose > kSpecialsPerStretch) {
                standIn(i, Bang);
            }
            break;
        case '[':
            if (bracketsOff()) {
                if (!standIn(i, OpenBracket))
                    escapeBracket(i);
            } else if (++brackets > kSpecialsPerStretch && !blanksBefore(i)) {
                // A line may start a link reference definition.
                standIn(i, OpenBracket);
            }
            break;
        case ']':
            // Any "]" may close a link, which walks the open image openers.
            walks += imageOpeners;
            if (bracketsOff()) {
                if (!standIn(i, CloseBracket))
                    escapeBracket(i);
            } else if (++brackets > kSpecialsPerStretch && next(i) != '>'
                       && !(next(i) == ']' && i + 2 < n && s[i + 2] == '>')) {
                // "]]>" ends a raw CDATA block.
                standIn(i, CloseBracket);
            }
            break;
        case '<': {
            // Tags, comments and autolinks always reach cmark: the formatting
            // of a long paragraph stays, and raw HTML blocks start and end
            // where they did.
            const char after = next(i);
            if (!isAsciiLetter(after) && after != '/' && after != '!' && after != '?' && ++loose > kSpecialsPerStretch)
                standIn(i, Lt);
            break;
        }
        case '&':
            // So do entity and character references.
            if (!isAsciiLetter(next(i)) && next(i) != '#' && ++loose > kSpecialsPerStretch)
                standIn(i, Amp);
            break;
        default: break;
        }
    }
    if (bounded.changed) {
        std::memcpy(out, s + copiedTo, size_t(n - copiedTo));
        out += n - copiedTo;
        bounded.text.truncate(out - bounded.text.constData());
    }
    return bounded;
}

// The original characters in place of their stand-ins, or nothing when the
// text holds none.
std::optional<std::string> withoutStandIns(const char* text, const StandIns& standIns)
{
    if (!text)
        return std::nullopt;
    std::string out;
    bool found = false;
    const char* copied = text;
    for (const char* p = text; *p; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        char original = 0;
        qsizetype length = 1;
        if (standIns.length == 1) {
            original = standIns.original[u];
        } else if ((u == 0xEE || u == 0xEF) && p[1] && p[2]) {
            for (int k = 0; k < SpecialCount && !original; ++k)
                if (std::memcmp(p, standIns.bytes[k], 3) == 0)
                    original = kSpecialChars[k];
            length = 3;
        }
        if (!original)
            continue;
        if (!found) {
            found = true;
            out.reserve(std::strlen(text));
        }
        out.append(copied, p);
        out += original;
        p += length - 1;
        copied = p + 1;
    }
    if (!found)
        return std::nullopt;
    out.append(copied);
    return out;
}

void restoreStandIns(cmark_node* document, const StandIns& standIns)
{
    cmark_iter* it = cmark_iter_new(document);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        if (ev != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(it);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
            if (const auto text = withoutStandIns(cmark_node_get_literal(node), standIns))
                cmark_node_set_literal(node, text->c_str());
            break;
        case CMARK_NODE_CODE_BLOCK:
            if (const auto text = withoutStandIns(cmark_node_get_literal(node), standIns))
                cmark_node_set_literal(node, text->c_str());
            if (const auto info = withoutStandIns(cmark_node_get_fence_info(node), standIns))
                cmark_node_set_fence_info(node, info->c_str());
            break;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
            if (const auto url = withoutStandIns(cmark_node_get_url(node), standIns))
                cmark_node_set_url(node, url->c_str());
            if (const auto title = withoutStandIns(cmark_node_get_title(node), standIns))
                cmark_node_set_title(node, title->c_str());
            break;
        default: break;
        }
    }
    cmark_iter_free(it);
}

// cmark's tree of the markdown, read within the budgets above.
cmark_node* parseBounded(const QString& markdown)
{
    const QByteArray utf8 = markdown.toUtf8();
    const BoundedMarkdown bounded = boundForCmark(utf8);
    const QByteArray& input = bounded.changed ? bounded.text : utf8;
    cmark_node* document = cmark_parse_document(input.constData(), size_t(input.size()), kCmarkOptions);
    if (document && bounded.changed && bounded.standIns)
        restoreStandIns(document, *bounded.standIns);
    return document;
}

} // namespace

QString linkDates(QStringView html)
{
    const qsizetype n = html.size();
    QString out;
    out.reserve(n + n / 16);
    HtmlCommentScanner comments(html);
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0) {
            appendWithDateLinks(out, html.mid(pos));
            break;
        }
        appendWithDateLinks(out, html.mid(pos, lt - pos));
        const qsizetype commentEnd = comments.commentEndAt(lt);
        if (commentEnd >= 0) {
            out += html.mid(lt, commentEnd - lt);
            pos = commentEnd;
            continue;
        }
        const qsizetype gt = html.indexOf(u'>', lt + 1);
        if (gt < 0) {
            out += html.mid(lt);
            break;
        }
        out += html.mid(lt, gt - lt + 1);
        pos = gt + 1;
    }
    return out;
}

Cmark::Cmark(QObject* parent)
    : QObject(parent)
{
}

QString Cmark::toHtml(const QString& markdown) const
{
    if (markdown.isEmpty())
        return {};
    cmark_node* document = parseBounded(markdown);
    if (!document)
        return {};

    // Each top-level block is one fragment for the sanitiser, so that an
    // element a block leaves open never takes in the blocks after it.
    std::vector<char*> blocks;
    size_t total = 0;
    for (cmark_node* block = cmark_node_first_child(document); block; block = cmark_node_next(block)) {
        if (char* rendered = cmark_render_html(block, kCmarkOptions)) {
            blocks.push_back(rendered);
            total += std::strlen(rendered);
        }
    }
    cmark_node_free(document);
    HtmlSanitizer sanitizer(qsizetype(total + total / 8));
    for (char* rendered : blocks) {
        sanitizer.appendFragment(QByteArrayView(rendered), linkDatesInText, mayHoldDateUtf8);
        std::free(rendered);
    }
    return sanitizer.take();
}

} // namespace vorn::ui

/*
 * Paints formatting runs over the text of a Qt Quick document as display formats, leaving the text
 * itself alone. The setters only store a value and queue one applyNow, which turns the variant
 * runs into sorted RunFormat records and hands them to a QSyntaxHighlighter on the underlying
 * QTextDocument. Each text block remembers a signature of the runs it was painted with, so new
 * runs repaint just the blocks whose signature differs. The signature is computed in both
 * repaintChangedBlocks and highlightBlock, and the two must agree for this to work.
 */
#include "InlineRichTextHighlighter.h"

#include <QColor>
#include <QFont>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>
#include <vector>

namespace vorn::ui {
namespace {

// One run over the half-open range from start to end, in document positions. An empty string, a
// size of 0 or an unset colour leaves that property to the document.
struct RunFormat {
    int start = 0;
    int end = 0;
    QString fontFamily;
    int fontPointSize = 0;
    std::optional<QColor> color;
    QString href;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
};

std::vector<RunFormat> readRuns(const QVariantList& list)
{
    std::vector<RunFormat> runs;
    runs.reserve(size_t(list.size()));
    for (const QVariant& v : list) {
        const QVariantMap map = v.toMap();
        RunFormat r;
        r.start = map.value(QStringLiteral("start")).toInt();
        r.end = map.value(QStringLiteral("end")).toInt();
        // Drops empty and reversed runs, and also maps without positions, since both ends then
        // read as 0.
        if (r.start >= r.end)
            continue;
        const QVariantMap attrs = map.value(QStringLiteral("attrs")).toMap();
        r.fontFamily = attrs.value(QStringLiteral("fontFamily")).toString();
        r.fontPointSize = attrs.value(QStringLiteral("fontPointSize")).toInt();
        r.href = attrs.value(QStringLiteral("href")).toString();
        r.bold = attrs.value(QStringLiteral("bold")).toBool();
        r.italic = attrs.value(QStringLiteral("italic")).toBool();
        r.underline = attrs.value(QStringLiteral("underline")).toBool();
        r.strike = attrs.value(QStringLiteral("strike")).toBool();
        const QString color = attrs.value(QStringLiteral("color")).toString();
        if (!color.isEmpty()) {
            const QColor c = QColor::fromString(color);
            // A colour that doesn't parse stays unset, so a link with a bad colour still gets the
            // link colour.
            if (c.isValid())
                r.color = c;
        }
        runs.push_back(std::move(r));
    }
    // Both painting loops depend on this order: one stops at the first run past its block, the
    // other walks the list just once.
    std::sort(runs.begin(), runs.end(), [](const RunFormat& a, const RunFormat& b) { return a.start < b.start; });
    return runs;
}

// Sizes come from page text, which a peer may write: one 20000 pt span in a
// text editor takes gigabytes. Shown at most this size; the runs keep theirs.
constexpr int kLargestShownPointSize = 72;

// Sets only what the run asks for. A run's own colour wins over the link colour, while a link is
// underlined whatever its underline flag says.
QTextCharFormat charFormat(const RunFormat& r, const QColor& linkColor)
{
    QTextCharFormat f;
    if (!r.fontFamily.isEmpty())
        f.setFontFamilies({r.fontFamily});
    if (r.fontPointSize > 0)
        f.setFontPointSize(qreal(std::min(r.fontPointSize, kLargestShownPointSize)));
    if (r.color)
        f.setForeground(QBrush(*r.color));
    else if (!r.href.isEmpty())
        f.setForeground(QBrush(linkColor));
    if (r.bold)
        f.setFontWeight(QFont::Bold);
    if (r.italic)
        f.setFontItalic(true);
    if (r.underline || !r.href.isEmpty())
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    if (r.strike)
        f.setFontStrikeOut(true);
    return f;
}

// The extra flag for the colour tells an unset colour from a fully transparent black, whose rgba
// is 0 as well. The link colour is not part of the hash, so a change of it has to be painted
// another way.
size_t attributesHash(const RunFormat& r)
{
    return qHashMulti(0, r.fontFamily, r.fontPointSize, r.color ? r.color->rgba() : 0u, bool(r.color), r.href,
                      r.bold, r.italic, r.underline, r.strike);
}

// What a block was last painted with: the runs over it, relative to its
// start. A new set of runs repaints only the blocks whose part differs; an
// edit shifts every later run, but not their place in their own blocks.
class PaintedRuns : public QTextBlockUserData {
public:
    explicit PaintedRuns(size_t signature) : signature(signature) {}
    size_t signature;
};

// Stands for a block without runs, which carries no user data.
constexpr size_t kNoRuns = 0;

// Positions count from the block start: a run 105 to 110 in a block at 100 gives 5 and 10, and
// still does once three characters typed above move both by 3. Setting the lowest bit keeps the
// result from ever equalling kNoRuns.
size_t addToSignature(size_t signature, const RunFormat& r, int blockStart, int blockEnd)
{
    const int from = std::max(r.start, blockStart) - blockStart;
    const int to = std::min(r.end, blockEnd) - blockStart;
    return qHashMulti(signature, from, to, attributesHash(r)) | 1u;
}

} // namespace

class InlineRichTextHighlighter::Impl : public QSyntaxHighlighter {
public:
    explicit Impl(QTextDocument* document)
        : QSyntaxHighlighter(document)
    {
    }
    ~Impl() override = default;

    // Expects runs sorted by start and paints nothing by itself.
    void setRuns(std::vector<RunFormat> runs) { m_runs = std::move(runs); }
    void setLinkColor(const QColor& color) { m_linkColor = color; }

    // Repaints the blocks whose runs differ from what they were painted
    // with. A whole repaint marks the whole document changed, and the text
    // item then lays out and rebuilds every line of it: seconds for a
    // pasted book, on every key.
    void repaintChangedBlocks()
    {
        QTextDocument* doc = document();
        if (!doc)
            return;
        // One edit for all the lines: each line's own would tell the editor
        // of a change to the whole text, once per line.
        QTextCursor edit(doc);
        edit.beginEditBlock();
        std::vector<const RunFormat*> active;
        size_t next = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const int blockStart = block.position();
            // The block length counts the paragraph separator, so "abc" at 10 has length 4 and
            // ends at 13, the same end highlightBlock gets from its text.
            const int blockEnd = blockStart + block.length() - 1;
            while (next < m_runs.size() && m_runs[next].start < blockEnd)
                active.push_back(&m_runs[next++]);
            // A run over several blocks stays active until a block starts at or after its end. The
            // erase keeps the order, which matters because the signature depends on it.
            std::erase_if(active, [blockStart](const RunFormat* r) { return r->end <= blockStart; });
            size_t signature = kNoRuns;
            for (const RunFormat* r : active) {
                // A run that spans an empty line covers no character of it. Counting it here would
                // never match what highlightBlock stores, and the line would be repainted on every
                // pass.
                if (std::max(r->start, blockStart) < std::min(r->end, blockEnd))
                    signature = addToSignature(signature, *r, blockStart, blockEnd);
            }
            const auto* painted = static_cast<const PaintedRuns*>(block.userData());
            if ((painted ? painted->signature : kNoRuns) != signature)
                rehighlightBlock(block);
        }
        edit.endEditBlock();
    }

protected:
    // Qt also calls this after a text edit, possibly before the moved runs arrive. The signature
    // stored then reflects the old runs, so the next repaintChangedBlocks finds the difference.
    void highlightBlock(const QString& text) override
    {
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        size_t signature = kNoRuns;
        for (const RunFormat& r : m_runs) {
            if (r.end <= blockStart)
                continue;
            if (r.start >= blockEnd)
                break;
            const int from = std::max(r.start, blockStart);
            const int to = std::min(r.end, blockEnd);
            if (from >= to)
                continue;
            // Where runs overlap, the later one replaces the whole format of the shared
            // characters; nothing is merged.
            setFormat(from - blockStart, to - from, charFormat(r, m_linkColor));
            signature = addToSignature(signature, r, blockStart, blockEnd);
        }
        const auto* painted = static_cast<const PaintedRuns*>(currentBlockUserData());
        // The block owns its user data and deletes the former object when another, or null, is
        // set.
        if (signature == kNoRuns ? painted != nullptr : !painted || painted->signature != signature)
            setCurrentBlockUserData(signature == kNoRuns ? nullptr : new PaintedRuns(signature));
    }

private:
    std::vector<RunFormat> m_runs;
    QColor m_linkColor;
};

InlineRichTextHighlighter::InlineRichTextHighlighter(QObject* parent)
    : QObject(parent)
{
}

InlineRichTextHighlighter::~InlineRichTextHighlighter() = default;

QQuickTextDocument* InlineRichTextHighlighter::document() const
{
    return m_document.data();
}

void InlineRichTextHighlighter::setDocument(QQuickTextDocument* document)
{
    if (document == m_document.data())
        return;
    m_document = document;
    emit documentChanged();
    scheduleApply();
}

QVariantList InlineRichTextHighlighter::runs() const
{
    return m_runs;
}

void InlineRichTextHighlighter::setRuns(const QVariantList& runs)
{
    if (runs == m_runs)
        return;
    m_runs = runs;
    emit runsChanged();
    scheduleApply();
}

QColor InlineRichTextHighlighter::linkColor() const
{
    return m_linkColor;
}

void InlineRichTextHighlighter::setLinkColor(const QColor& color)
{
    if (color == m_linkColor)
        return;
    m_linkColor = color;
    emit linkColorChanged();
    scheduleApply();
}

// Document, runs and link colour set in one go lead to a single applyNow. With this object as
// context, the queued call is dropped if the object is destroyed first.
void InlineRichTextHighlighter::scheduleApply()
{
    if (m_applyPending)
        return;
    m_applyPending = true;
    QMetaObject::invokeMethod(this, [this] { applyNow(); }, Qt::QueuedConnection);
}

void InlineRichTextHighlighter::applyNow()
{
    // Cleared before the work, so that a setter called during painting can queue another pass.
    m_applyPending = false;
    QTextDocument* textDocument = m_document ? m_document->textDocument() : nullptr;
    if (textDocument) {
        if (m_highlighter && m_highlighter->document() == textDocument) {
            m_highlighter->setRuns(readRuns(m_runs));
            if (m_paintedLinkColor != m_linkColor) {
                // Every link without a colour of its own changes.
                m_highlighter->setLinkColor(m_linkColor);
                m_paintedLinkColor = m_linkColor;
                // Signatures don't cover the link colour, so repaintChangedBlocks would see no
                // difference here.
                m_highlighter->rehighlight();
            } else {
                m_highlighter->repaintChangedBlocks();
            }
        } else {
            rebuildHighlighter();
        }
        return;
    }
    if (m_highlighter) {
        m_highlighter->deleteLater();
        m_highlighter = nullptr;
    }
}

void InlineRichTextHighlighter::rebuildHighlighter()
{
    if (m_highlighter) {
        m_highlighter->deleteLater();
        m_highlighter = nullptr;
    }
    QTextDocument* textDocument = m_document ? m_document->textDocument() : nullptr;
    if (!textDocument)
        return;
    m_highlighter = new Impl(textDocument);
    m_highlighter->setRuns(readRuns(m_runs));
    m_highlighter->setLinkColor(m_linkColor);
    m_paintedLinkColor = m_linkColor;
    // Paints everything rather than comparing signatures, because blocks may still hold user data
    // from an earlier highlighter whose formats are gone.
    m_highlighter->rehighlight();
}

} // namespace vorn::ui

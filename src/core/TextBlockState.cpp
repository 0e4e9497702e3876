#include "TextBlockState.h"

#include "InlineRichText.h"
#include "text_span.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace vorn::ui {

namespace {

const QString kChanged = QStringLiteral("changed");
const QString kRuns = QStringLiteral("runs");
const QString kText = QStringLiteral("text");
const QString kTypingAttrs = QStringLiteral("typingAttrs");

QVariantMap unchanged()
{
    return {{kChanged, false}};
}

// A part of a document as QTextDocument::toPlainText gives the whole: its
// line and paragraph breaks are line feeds and its no-break spaces spaces.
QString plainPart(QString text)
{
    for (QChar& c : text) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0:
        case 0xfdd1:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

bool isPlainPart(QStringView text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0:
        case 0xfdd1:
        case QChar::Nbsp:
            return true;
        default:
            return false;
        }
    });
}

} // namespace

TextBlockState::TextBlockState(QObject* parent) : QObject(parent) {}

void TextBlockState::setBulleted(bool bulleted)
{
    if (bulleted == m_bulleted)
        return;
    // A row that becomes bulleted (or stops being) shows its held text anew.
    const QString storedPlain = stored(m_plain);
    m_bulleted = bulleted;
    const QString plain = shown(storedPlain);
    if (plain != m_plain) {
        const QString showing = itemText();
        m_plain = plain;
        showHeld(showing);
    }
    emit bulletedChanged();
}

QString TextBlockState::shown(const QString& stored) const
{
    if (!m_bulleted)
        return stored;
    static const QRegularExpression dash(QStringLiteral("^([ \\t]*)-(?= |$)"), QRegularExpression::MultilineOption);
    return QString(stored).replace(dash, QStringLiteral("\\1\u2022"));
}

QString TextBlockState::stored(const QString& shown) const
{
    if (!m_bulleted)
        return shown;
    static const QRegularExpression bullet(QStringLiteral("^([ \\t]*)\u2022(?= |$)"), QRegularExpression::MultilineOption);
    return QString(shown).replace(bullet, QStringLiteral("\\1-"));
}

void TextBlockState::setItem(QObject* item)
{
    if (item == m_item.data())
        return;
    QObject::disconnect(m_documentConnection);
    m_item = item;
    m_document = nullptr;
    stopFollowing();
    const auto* quick = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    if (quick && quick->textDocument()) {
        m_document = quick->textDocument();
        // The row's undo history is the editor's; the document's own kept
        // every paste and key of a long text for nothing.
        m_document->setUndoRedoEnabled(false);
        m_documentConnection = connect(m_document, &QTextDocument::contentsChange, this, &TextBlockState::documentChanged);
        if (m_document->toPlainText() == m_plain)
            followFromHeld();
    }
    emit itemChanged();
}

void TextBlockState::followFromHeld()
{
    m_following = m_document != nullptr;
    m_windowOpen = false;
    m_windowStart = 0;
    m_windowHeld.clear();
    m_windowShown.clear();
}

void TextBlockState::stopFollowing()
{
    followFromHeld();
    m_following = false;
}

void TextBlockState::showHeld(const QString& showing)
{
    if (m_item && showing != m_plain) {
        // The item takes the held text whole: nothing of it is followed as
        // an edit.
        m_settingText = true;
        m_item->setProperty("text", m_document ? linesInBlocks(m_plain) : m_plain);
        m_settingText = false;
    }
    // The document gives line breaks and no-break spaces as plainPart does:
    // held text with others is not what the item will report.
    if (m_document && m_document->characterCount() - 1 == m_plain.size() && isPlainPart(m_plain))
        followFromHeld();
    else
        stopFollowing();
}

void TextBlockState::holdWhole(const QString& plain)
{
    m_plain = plain;
    // The bullets a row shows and the dashes it stores are no such character.
    m_plainMayNeedEscapes = InlineRichText::mayNeedEscapes(m_plain);
}

qsizetype TextBlockState::followedLength() const
{
    return m_plain.size() - m_windowHeld.size() + m_windowShown.size();
}

// Characters `from` to `to` of the item's text as followed.
QString TextBlockState::followedPart(qsizetype from, qsizetype to) const
{
    if (!m_windowOpen)
        return m_plain.mid(from, to - from);
    const qsizetype windowEnd = m_windowStart + m_windowShown.size();
    const qsizetype shift = m_windowHeld.size() - m_windowShown.size();
    QString out;
    out.reserve(to - from);
    if (from < m_windowStart)
        out += QStringView(m_plain).mid(from, std::min(to, m_windowStart) - from);
    if (to > m_windowStart && from < windowEnd) {
        const qsizetype a = std::max(from, m_windowStart);
        out += QStringView(m_windowShown).mid(a - m_windowStart, std::min(to, windowEnd) - a);
    }
    if (to > windowEnd) {
        const qsizetype a = std::max(from, windowEnd);
        out += QStringView(m_plain).mid(a + shift, to - a);
    }
    return out;
}

QString TextBlockState::followedText() const
{
    if (!m_windowOpen)
        return m_plain;
    // A window over all of the held text is the whole text already.
    if (m_windowStart == 0 && m_windowHeld.size() == m_plain.size())
        return m_windowShown;
    return followedPart(0, followedLength());
}

QString TextBlockState::itemText()
{
    if (m_document && m_following)
        return followedText();
    if (m_document)
        return m_document->toPlainText();
    return m_item ? m_item->property("text").toString() : QString();
}

void TextBlockState::documentChanged(int position, int removed, int added)
{
    if (m_settingText || !m_following)
        return;
    // The document counts one separator past its text.
    const qsizetype length = m_document->characterCount() - 1;
    const qsizetype before = followedLength();
    // A change that reaches the document's last separator (a paste into an
    // empty document gives its first block a new format) counts it on both
    // sides; the text has no such character.
    if (removed > 0 && added > 0 && position + removed == before + 1 && position + added == length + 1) {
        --removed;
        --added;
    }
    if (position < 0 || removed < 0 || added < 0 || position + removed > before || position + added > length
        || before - removed + added != length) {
        stopFollowing();
        return;
    }
    QString now;
    if (added > 0) {
        QTextCursor cursor(m_document);
        cursor.setPosition(position);
        cursor.setPosition(position + added, QTextCursor::KeepAnchor);
        now = plainPart(cursor.selectedText());
        // Built by appending: a paste's text kept half as much again as its
        // size, for as long as the paste's undo step holds it.
        if (now.capacity() - now.size() > now.size() / 8 + 1024)
            now.squeeze();
    }
    // The highlighter's formats and a layout's refresh report their range
    // as a change of the same text.
    if (removed == added && now == followedPart(position, position + removed))
        return;
    if (!m_windowOpen) {
        m_windowStart = position;
        m_windowHeld = m_plain.mid(position, removed);
        m_windowShown = std::move(now);
        m_windowOpen = true;
        return;
    }
    // One window over both changes: the held characters it spans, and what
    // the item shows there now.
    const qsizetype windowEnd = m_windowStart + m_windowShown.size();
    const qsizetype from = std::min<qsizetype>(m_windowStart, position);
    const qsizetype to = std::max<qsizetype>(windowEnd, position + removed);
    const qsizetype shift = m_windowHeld.size() - m_windowShown.size();
    QString held;
    held.reserve(m_windowHeld.size() + (m_windowStart - from) + (to - windowEnd));
    held += QStringView(m_plain).mid(from, m_windowStart - from);
    held += m_windowHeld;
    if (to > windowEnd)
        held += QStringView(m_plain).mid(windowEnd + shift, to - windowEnd);
    QString shownPart = followedPart(from, to);
    shownPart.replace(position - from, removed, now);
    m_windowStart = from;
    m_windowHeld = std::move(held);
    m_windowShown = std::move(shownPart);
}

QVariantMap TextBlockState::applyMarkup(const QString& markup)
{
    if (markup == m_markup)
        return unchanged();
    const QVariantMap parsed = InlineRichText().parse(markup);
    const QString text = shown(parsed.value(kText).toString());
    const QString showing = itemText();
    m_markup = markup;
    holdWhole(text);
    m_lengthBefore = int(text.size());
    showHeld(showing);
    emit markupChanged();
    return {{kChanged, true}, {kRuns, parsed.value(kRuns)}};
}

QVariantMap TextBlockState::applyMarkupFrom(QObject* source, const QString& property)
{
    return applyMarkup(source ? source->property(property.toUtf8().constData()).toString() : QString());
}

QVariantMap TextBlockState::takeEdit(const QVariantList& runs, const QVariantMap& typingAttrs, int cursorPosition)
{
    const InlineRichText codec;
    QVariantMap moved;
    if (m_document && m_following) {
        if (!m_windowOpen || m_windowHeld == m_windowShown) {
            followFromHeld();
            return unchanged();
        }
        // Placed as a comparison of the two whole texts places it, read from
        // the window and the held text on either side of it.
        const qsizetype beforeLength = m_plain.size();
        const qsizetype afterLength = followedLength();
        const QStringView held(m_plain);
        const qsizetype start = m_windowStart;
        const qsizetype heldEnd = start + m_windowHeld.size();
        const qsizetype shownSize = m_windowShown.size();
        qsizetype prefix = start + vorn::commonPrefixLength(held.mid(start), m_windowShown);
        if (prefix == start + shownSize)
            prefix += vorn::commonPrefixLength(held.mid(prefix), held.mid(heldEnd));
        qsizetype removed = beforeLength - prefix;
        qsizetype inserted = afterLength - prefix;
        if (removed > 0 && inserted > 0) {
            const qsizetype limit = std::min(removed, inserted);
            const qsizetype tail = beforeLength - heldEnd;
            qsizetype suffix = std::min(tail, limit);
            if (suffix == tail) {
                const qsizetype inWindow = vorn::commonSuffixLength(held.left(heldEnd), m_windowShown, limit - suffix);
                suffix += inWindow;
                if (inWindow == shownSize)
                    suffix += vorn::commonSuffixLength(held.left(heldEnd - shownSize), held.left(start), limit - suffix);
            }
            removed -= suffix;
            inserted -= suffix;
        }
        moved = codec.reconcileSplice(int(beforeLength), int(prefix), int(removed), int(inserted), runs,
                                      typingAttrs, cursorPosition);
        m_lengthBefore = int(beforeLength);
        const bool windowMayNeedEscapes = InlineRichText::mayNeedEscapes(m_windowShown);
        if (m_plainMayNeedEscapes || windowMayNeedEscapes)
            holdWhole(followedText());
        else
            m_plain = followedText();
    } else {
        const QString text = itemText();
        if (text == m_plain) {
            followFromHeld();
            return unchanged();
        }
        moved = codec.reconcileTextChange(m_plain, text, runs, typingAttrs, cursorPosition);
        m_lengthBefore = int(m_plain.size());
        holdWhole(text);
    }
    followFromHeld();
    const QVariantList newRuns = moved.value(kRuns).toList();
    m_markup = codec.serialize(stored(m_plain), newRuns, m_plainMayNeedEscapes);
    emit markupChanged();
    return {{kChanged, true}, {kRuns, newRuns}, {kTypingAttrs, moved.value(kTypingAttrs)}};
}

QString TextBlockState::adopt(const QString& text, const QVariantList& runs)
{
    m_lengthBefore = int(m_plain.size());
    holdWhole(text);
    m_markup = InlineRichText().serialize(stored(text), runs, m_plainMayNeedEscapes);
    // The item shows `text` already or is about to: followed from the next
    // take once it does.
    if (m_document && m_document->characterCount() - 1 == text.size() && m_document->toPlainText() == text)
        followFromHeld();
    else
        stopFollowing();
    emit markupChanged();
    return m_markup;
}

QString TextBlockState::linesInBlocks(QString text)
{
    if (text.size() < 2 * kLinesBlockChars)
        return text;
    qsizetype blockStart = 0;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        if (at - blockStart >= kLinesBlockChars)
            blockStart = at + 1;
        else
            text[at] = QChar::LineSeparator;
    }
    return text;
}

bool TextBlockState::pasteText(const QString& text)
{
    if (!m_document || !m_item || text.isEmpty() || m_item->property("readOnly").toBool())
        return false;
    // Line breaks as the control's paste reads them: a "\r\n" is one.
    QString pasted = text;
    pasted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    pasted.replace(u'\r', u'\n');
    pasted.replace(QChar::ParagraphSeparator, u'\n');
    const int from = m_item->property("selectionStart").toInt();
    const int to = m_item->property("selectionEnd").toInt();
    QTextCursor cursor(m_document);
    cursor.setPosition(std::min(from, to));
    cursor.setPosition(std::max(from, to), QTextCursor::KeepAnchor);
    cursor.insertText(linesInBlocks(std::move(pasted)));
    m_item->setProperty("cursorPosition", cursor.position());
    return true;
}

bool TextBlockState::pasteClipboardText()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return pasteText(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

bool TextBlockState::showsHeldText()
{
    if (m_document && m_following)
        return !m_windowOpen || m_windowHeld == m_windowShown;
    // A document of another length holds an edit not taken yet.
    if (m_document && m_document->characterCount() - 1 != m_plain.size())
        return false;
    return itemText() == m_plain;
}

} // namespace vorn::ui

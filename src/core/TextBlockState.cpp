#include "TextBlockState.h"

#include "InlineRichText.h"

#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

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
        m_plain = plain;
        if (m_item && itemText() != plain)
            m_item->setProperty("text", plain);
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
    m_documentTextValid = false;
    m_documentText.clear();
    const auto* quick = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    if (quick && quick->textDocument()) {
        m_document = quick->textDocument();
        m_documentConnection = connect(m_document, &QTextDocument::contentsChange, this, &TextBlockState::documentChanged);
    }
    emit itemChanged();
}

QString TextBlockState::itemText()
{
    if (!m_document)
        return m_item ? m_item->property("text").toString() : QString();
    // Built whole only when a change could not be followed.
    if (!m_documentTextValid) {
        m_documentText = m_document->toPlainText();
        m_documentTextValid = true;
    }
    return m_documentText;
}

void TextBlockState::documentChanged(int position, int removed, int added)
{
    if (!m_documentTextValid)
        return;
    // The document counts one separator past its text.
    const int length = m_document->characterCount() - 1;
    if (position < 0 || removed < 0 || added < 0 || position + removed > m_documentText.size()
        || position + added > length) {
        m_documentTextValid = false;
        return;
    }
    QTextCursor cursor(m_document);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    m_documentText.replace(position, removed, plainPart(cursor.selectedText()));
    if (m_documentText.size() != length)
        m_documentTextValid = false;
}

QVariantMap TextBlockState::applyMarkup(const QString& markup)
{
    if (markup == m_markup)
        return unchanged();
    const QVariantMap parsed = InlineRichText().parse(markup);
    const QString text = shown(parsed.value(kText).toString());
    m_markup = markup;
    m_plain = text;
    m_lengthBefore = int(text.size());
    if (m_item && itemText() != text)
        m_item->setProperty("text", text);
    emit markupChanged();
    return {{kChanged, true}, {kRuns, parsed.value(kRuns)}};
}

QVariantMap TextBlockState::applyMarkupFrom(QObject* source, const QString& property)
{
    return applyMarkup(source ? source->property(property.toUtf8().constData()).toString() : QString());
}

QVariantMap TextBlockState::takeEdit(const QVariantList& runs, const QVariantMap& typingAttrs, int cursorPosition)
{
    const QString text = itemText();
    if (text == m_plain)
        return unchanged();
    const InlineRichText codec;
    const QVariantMap moved = codec.reconcileTextChange(m_plain, text, runs, typingAttrs, cursorPosition);
    const QVariantList newRuns = moved.value(kRuns).toList();
    m_lengthBefore = int(m_plain.size());
    m_plain = text;
    m_markup = codec.serialize(stored(text), newRuns);
    emit markupChanged();
    return {{kChanged, true}, {kRuns, newRuns}, {kTypingAttrs, moved.value(kTypingAttrs)}};
}

QString TextBlockState::adopt(const QString& text, const QVariantList& runs)
{
    m_lengthBefore = int(m_plain.size());
    m_plain = text;
    m_markup = InlineRichText().serialize(stored(text), runs);
    emit markupChanged();
    return m_markup;
}

bool TextBlockState::showsHeldText()
{
    // A document of another length holds an edit not taken yet.
    if (m_document && m_document->characterCount() - 1 != m_plain.size())
        return false;
    return itemText() == m_plain;
}

} // namespace vorn::ui

#pragma once
// The plain text and markup of one text block's editing layer, held natively:
// a long block's text never passes through script on a key, where every copy
// is a new string for the script collector to find.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace vorn::ui {

class TextBlockState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The text item of the block (anything with a plain `text` property).
    Q_PROPERTY(QObject* item READ item WRITE setItem NOTIFY itemChanged)
    // The markup last applied to the item or made from its edits.
    Q_PROPERTY(QString markup READ markup NOTIFY markupChanged)
    // Lengths of the plain text before and after the last edit taken.
    Q_PROPERTY(int lengthBefore READ lengthBefore NOTIFY markupChanged)
    Q_PROPERTY(int length READ length NOTIFY markupChanged)
    // The item's text now, for native readers (EditorText.slashTokenIn).
    Q_PROPERTY(QString text READ text)
    // A bulleted row shows the "-" that starts each of its items as "•"; the
    // stored text keeps "-", which the page codec reads as a list. Both are
    // one character, so offsets and runs agree.
    Q_PROPERTY(bool bulleted READ bulleted WRITE setBulleted NOTIFY bulletedChanged)

public:
    explicit TextBlockState(QObject* parent = nullptr);

    QObject* item() const { return m_item.data(); }
    void setItem(QObject* item);
    QString markup() const { return m_markup; }
    int lengthBefore() const { return m_lengthBefore; }
    int length() const { return int(m_plain.size()); }
    QString text() const { return const_cast<TextBlockState*>(this)->itemText(); }
    bool bulleted() const { return m_bulleted; }
    void setBulleted(bool bulleted);

    // Shows `markup` in the item unless it is the markup already held:
    // {"changed": true, "runs"} when it was applied, else {"changed": false}.
    Q_INVOKABLE QVariantMap applyMarkup(const QString& markup);
    // The same for the string property `property` of `source`, read natively.
    Q_INVOKABLE QVariantMap applyMarkupFrom(QObject* source, const QString& property);
    // Takes the item's text as an edit of the text held: {"changed": false}
    // when it is the same text, else {"changed": true, "runs", "typingAttrs"}
    // with the runs moved across the edit and the new markup held.
    Q_INVOKABLE QVariantMap takeEdit(const QVariantList& runs, const QVariantMap& typingAttrs,
                                     int cursorPosition);
    // Holds `text` with `runs` as the block's state (the item shows `text`
    // already or is about to) and returns its markup.
    Q_INVOKABLE QString adopt(const QString& text, const QVariantList& runs);
    // Whether the item shows the plain text held.
    Q_INVOKABLE bool showsHeldText();
    // Pastes plain text at the item's caret, over its selection, with the
    // line breaks the text control's own paste makes; false when there is
    // nothing to paste or the item takes no text.
    Q_INVOKABLE bool pasteText(const QString& text);
    // The same with the clipboard's text.
    Q_INVOKABLE bool pasteClipboardText();

    // A long text as the item's document is to take it: its lines are kept
    // in blocks of at least kLinesBlockChars characters, joined by line
    // separators, which the document reads back as line feeds. A block per
    // line cost the document about half a kilobyte of layout for every line.
    static QString linesInBlocks(QString text);
    static constexpr qsizetype kLinesBlockChars = 4096;

signals:
    void itemChanged();
    void markupChanged();
    void bulletedChanged();

private:
    QString itemText();
    QString shown(const QString& stored) const;
    QString stored(const QString& shown) const;
    void documentChanged(int position, int removed, int added);
    // The item's text is the held text again.
    void followFromHeld();
    void stopFollowing();
    qsizetype followedLength() const;
    QString followedPart(qsizetype from, qsizetype to) const;
    QString followedText() const;
    // Has the item show the held text unless it shows it (`showing`) already.
    void showHeld(const QString& showing);
    void holdWhole(const QString& plain);

    QPointer<QObject> m_item;
    // The item's text is followed through the document's changes as the held
    // text and one changed window of it: the `text` property builds the
    // whole text anew on each change, and a copy of the whole kept beside
    // the held one cost a copy of a long page per key.
    QPointer<QTextDocument> m_document;
    QMetaObject::Connection m_documentConnection;
    bool m_following = false;
    bool m_settingText = false;
    // The window: from m_windowStart, the held text's m_windowHeld became
    // the item's m_windowShown. Empty both when the item shows the held text.
    qsizetype m_windowStart = 0;
    QString m_windowHeld;
    QString m_windowShown;
    bool m_windowOpen = false;
    QString m_plain;
    // False only when m_plain holds no character its markup escapes: a
    // key then needs no look through the whole text for one.
    bool m_plainMayNeedEscapes = false;
    QString m_markup;
    int m_lengthBefore = 0;
    bool m_bulleted = false;
};

} // namespace vorn::ui

#pragma once
// Inline rich text of a text block: plain text plus formatting runs while it is
// edited, inline markup (a small HTML subset with emphasis markers) when stored.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vorn::ui {

// Stateless: every method works on its arguments alone and may run on any thread.
class InlineRichText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit InlineRichText(QObject* parent = nullptr);

    // The one process-wide instance, owned by native code.
    static InlineRichText* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Plain text and runs (InlineRunRecord maps) to inline markup.
    Q_INVOKABLE QString serialize(const QString& text, const QVariantList& runs) const;
    // Inline markup to {"text", "runs"}.
    Q_INVOKABLE QVariantMap parse(const QString& markup) const;

    // The formatting of the character that follows a cursor at pos.
    Q_INVOKABLE QVariantMap attrsAt(const QVariantList& runs, int pos) const;
    // The link run at pos (or just before it): {"start", "end", "href", "attrs"},
    // or start and end -1 and an empty href.
    Q_INVOKABLE QVariantMap linkAt(const QVariantList& runs, int pos) const;
    Q_INVOKABLE QVariantMap insertLink(const QString& text, const QVariantList& runs, int start,
                                       int end, const QString& label, const QString& href) const;
    // Turns the link at pos into "[label](href)" text without formatting.
    Q_INVOKABLE QVariantMap replaceLinkWithMarkdown(const QString& text, const QVariantList& runs,
                                                    int pos) const;
    // Moves the runs across one edit of the text, found by comparing both texts.
    Q_INVOKABLE QVariantMap reconcileTextChange(const QString& beforeText, const QString& afterText,
                                                const QVariantList& runs,
                                                const QVariantMap& typingAttrs,
                                                int cursorPosition) const;
    // Whether `text` holds a character that markup escapes somewhere; text
    // without one needs no look for escapes when it is written.
    static bool mayNeedEscapes(QStringView text);
    // serialize for a text of which mayNeedEscapes is known.
    QString serialize(const QString& text, const QVariantList& runs, bool mayNeedEscapes) const;
    // The same for an edit already known: `removed` characters at `prefix` of
    // a text of `beforeLength` replaced by `inserted` ones, placed as
    // reconcileTextChange would place them.
    QVariantMap reconcileSplice(int beforeLength, int prefix, int removed, int inserted,
                                const QVariantList& runs, const QVariantMap& typingAttrs,
                                int cursorPosition) const;
    Q_INVOKABLE QVariantMap applyFormat(const QString& text, const QVariantList& runs,
                                        int selectionStart, int selectionEnd, int cursorPosition,
                                        const QVariantMap& format,
                                        const QVariantMap& typingAttrs) const;
};

} // namespace vorn::ui

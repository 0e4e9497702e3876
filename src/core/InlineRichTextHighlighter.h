#pragma once
// Paints formatting runs onto the text document of a plain-text editor as
// display formats, without touching the text or its undo history.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>

namespace vorn::ui {

class InlineRichTextHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariantList runs READ runs WRITE setRuns NOTIFY runsChanged)
    // Links without a colour of their own; the theme's accent in the window.
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)

public:
    class Impl;

    explicit InlineRichTextHighlighter(QObject* parent = nullptr);
    ~InlineRichTextHighlighter() override;

    QQuickTextDocument* document() const;
    void setDocument(QQuickTextDocument* document);

    QVariantList runs() const;
    void setRuns(const QVariantList& runs);

    QColor linkColor() const;
    void setLinkColor(const QColor& color);

signals:
    void documentChanged();
    void runsChanged();
    void linkColorChanged();

private:
    // Changes within one turn of the event loop lead to one apply in a later turn.
    void scheduleApply();
    void applyNow();
    void rebuildHighlighter();

    QPointer<QQuickTextDocument> m_document;
    QVariantList m_runs;
    QColor m_linkColor {QStringLiteral("#2f6fed")};
    // The colour the current highlighter painted links with.
    QColor m_paintedLinkColor;
    bool m_applyPending = false;
    // Owned by the text document it is attached to.
    QPointer<Impl> m_highlighter;
};

} // namespace vorn::ui

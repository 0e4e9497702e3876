#pragma once
// Wraps a selection of plain text in a pair of markers, or removes a pair that
// stands just outside it.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vorn::ui {

class InlineFormatting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit InlineFormatting(QObject* parent = nullptr);

    // The one process-wide instance, owned by native code.
    static InlineFormatting* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // {"text", "selectionStart", "selectionEnd", "cursorPosition"} after the edit.
    Q_INVOKABLE QVariantMap wrapSelection(const QString& text, int selectionStart, int selectionEnd,
                                          int cursorPosition, const QString& prefix,
                                          const QString& suffix, bool toggle) const;
};

} // namespace vorn::ui

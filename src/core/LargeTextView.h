#pragma once
// Lets a text editor item build scene nodes only for the lines in view once
// its document is large, whichever way the text got there.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace vorn::ui {

class LargeTextView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A TextEdit (anything with a `length` and a `textChanged` signal).
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)

public:
    // Qt's own rule for a text set through the text property.
    static constexpr int kLargeLength = 10000;
    // The same for QML: a row of a longer text shows it only in its editing
    // layer, which lays out the lines in view, never as one text item laid
    // out whole.
    enum Limits { LargeLength = kLargeLength };
    Q_ENUM(Limits)

    explicit LargeTextView(QObject* parent = nullptr);

    QQuickItem* item() const { return m_item.data(); }
    void setItem(QQuickItem* item);

signals:
    void itemChanged();

private slots:
    void refresh();

private:
    void refreshNow();

    QPointer<QQuickItem> m_item;
    bool m_refreshPending = false;
    QMetaObject::Connection m_lengthConnection;
};

} // namespace vorn::ui

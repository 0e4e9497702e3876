// One run of the settings dialog for native tests: an engine, a window holding the real dialog, and input by mouse and keys as a user gives it.
#pragma once

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

// A helper's failed check ends the test, not only the helper.
#define RIG_STEP(step)                                                                                                 \
    do {                                                                                                               \
        step;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// Loads the real dialog into a window made from inline QML and drives it with synthetic mouse and
// key events. Objects are looked up by objectName, from the window root or from a given page, and
// the items found go to click(), on which choose() and retype() build. Check ok() first, because
// dialog() and the input helpers use the root and the window untested, and call open() before
// sending input to the dialog. A failed check leaves just the helper it is in, so tests wrap such
// calls in RIG_STEP.
class SettingsRig {
public:
    // The dialog in a window of its own; extra QML goes into the window.
    explicit SettingsRig(const QByteArray& extra = {})
        : m_engine(std::make_unique<QQmlEngine>())
    {
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Context properties have to be in place before create(), because bindings look these
        // names up while the objects are being built.
        m_engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        m_engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport vorn\n"
                          "ApplicationWindow {\n"
                          "    width: 900; height: 700; visible: true\n"
                          "    property alias dialog: settingsDialog\n"
                          "    Item { Component.onCompleted: DataStore.initialize() }\n"
                          "    SettingsDialog { id: settingsDialog; objectName: \"settingsDialog\" }\n"
                              + extra + "}\n",
                          QUrl(QStringLiteral("qrc:/settings_rig.qml")));
        // A QML error makes create() return null. The cast below then gives null too, ok() reports
        // false, and the printed error string tells why.
        m_root.reset(component.create());
        if (!m_root)
            qWarning().noquote() << component.errorString();
        m_window = qobject_cast<QQuickWindow*>(m_root.get());
        if (m_window) {
            // Key events go to the item with active focus, which needs an active window; mouse
            // positions need one that is on screen.
            m_window->requestActivate();
            QTest::qWaitForWindowExposed(m_window);
        }
    }

    ~SettingsRig()
    {
        // QML objects must not outlive the engine that made them, so the root goes first.
        m_root.reset();
        m_engine.reset();
    }

    bool ok() const { return m_window != nullptr; }
    QQmlEngine* engine() const { return m_engine.get(); }
    QQuickWindow* window() const { return m_window; }
    QObject* root() const { return m_root.get(); }
    QObject* dialog() const { return m_root->property("dialog").value<QObject*>(); }

    // Opens the dialog and waits for the opening's deferred focus.
    void open(int tab = 0)
    {
        QMetaObject::invokeMethod(dialog(), "open");
        // qWait runs the event loop instead of sleeping, so calls the opening has queued are
        // delivered before the tab changes.
        QTest::qWait(20);
        dialog()->setProperty("currentIndex", tab);
        QTest::qWait(20);
    }

    void close()
    {
        QMetaObject::invokeMethod(dialog(), "close");
        QTest::qWait(20);
    }

    // Depth first through object and visual children, into popups' items.
    QObject* find(const QString& name, QObject* from = nullptr) const
    {
        // A null start means the whole window. The root is a window and not an item, so a search
        // from there goes straight to findIn().
        QObject* start = from ? from : m_root.get();
        // Visual descendants first: a popup's items lead out of the subtree.
        if (auto* item = qobject_cast<QQuickItem*>(start)) {
            if (QQuickItem* found = findVisual(item, name))
                return found;
        }
        // The list lives for one search, so repeated lookups never skip an object visited earlier.
        QList<QObject*> seen;
        return findIn(start, name, seen);
    }

    QQuickItem* item(const QString& name, QObject* from = nullptr) const
    {
        // Gives null for a match that is no visual item. A Popup or Dialog is a plain QObject, so
        // look those up with find().
        return qobject_cast<QQuickItem*>(find(name, from));
    }

    QObject* page(const char* name) const { return find(QString::fromLatin1(name)); }

    // A click in the middle of the item, scrolled into view first.
    void click(QQuickItem* target)
    {
        QVERIFY(target);
        // Positions are read from laid out items only: the first settle makes the scroll distance
        // right, the second absorbs any layout the scrolling has scheduled.
        settle(target);
        scrollIntoView(target);
        settle(target);
        // Scene coordinates are the window's own coordinates, which mouseClick expects. An item of
        // 100 by 40 is hit at its local point (50, 20).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
        QTest::qWait(10);
    }

    // Opens the combo box with a click and clicks the entry with the text.
    void choose(QQuickItem* combo, const QString& text)
    {
        click(combo);
        auto* popup = combo->property("popup").value<QObject*>();
        // "opened" turns true once the enter transition has ended, so the list no longer moves
        // under the click.
        QTRY_VERIFY(popup->property("opened").toBool());
        int index = -1;
        QMetaObject::invokeMethod(combo, "find", Q_RETURN_ARG(int, index), Q_ARG(QString, text));
        // find() gives -1 for a text the combo box does not have; the failure message then names
        // that text.
        QVERIFY2(index >= 0, qPrintable(text));
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        // A list view creates delegates just around its visible part, so a far entry has no item
        // to click until the view is moved there.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2));
        QQuickItem* row = nullptr;
        // The comma expression asks for the item again on each retry and then tests it, as the
        // delegate may appear some event loop turns later.
        QTRY_VERIFY((QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index)),
                     row != nullptr));
        click(row);
        // Waits until the popup is gone, so that it cannot catch the next click.
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // Replaces the text of an editable field with typed text and Return.
    void retype(QQuickItem* field, const QString& text, Qt::Key commit = Qt::Key_Return)
    {
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        // Select all and Backspace empty the field whatever it held, so the typed text replaces
        // the old value instead of joining it.
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window, Qt::Key_Backspace);
        type(text);
        QTest::keyClick(m_window, commit);
    }

    void type(const QString& text)
    {
        // toLatin1() gives 0 for a character outside Latin-1, so keep the typed texts within that
        // set.
        for (const QChar ch : text)
            QTest::keyClick(m_window, ch.toLatin1());
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(m_window, key, modifiers); }

private:
    static QQuickItem* findVisual(QQuickItem* node, const QString& name)
    {
        if (node->objectName() == name)
            return node;
        // Follows childItems() alone, so it stays inside the visual subtree of the start item and
        // needs no guard against cycles.
        for (QQuickItem* child : node->childItems()) {
            if (QQuickItem* found = findVisual(child, name))
                return found;
        }
        return nullptr;
    }

    static QObject* findIn(QObject* node, const QString& name, QList<QObject*>& seen)
    {
        // The same object can be reached as a property value, a visual child and a QObject child;
        // the list stops loops and second visits.
        if (!node || seen.contains(node))
            return nullptr;
        seen.append(node);
        if (node->objectName() == name)
            return node;
        // Objects held in these properties need not be children of their holder. A type without
        // the property yields an invalid variant, which converts to null and is skipped.
        for (const char* property : {"contentItem", "popup", "header", "footer"}) {
            const QVariant value = node->property(property);
            if (auto* child = value.value<QObject*>()) {
                if (QObject* found = findIn(child, name, seen))
                    return found;
            }
        }
        if (auto* quickItem = qobject_cast<QQuickItem*>(node)) {
            for (QQuickItem* child : quickItem->childItems()) {
                if (QObject* found = findIn(child, name, seen))
                    return found;
            }
        }
        for (QObject* child : node->children()) {
            if (QObject* found = findIn(child, name, seen))
                return found;
        }
        return nullptr;
    }

    static void settle(QQuickItem* target)
    {
        // Walks up to the root because an ancestor's pending layout can still move the target.
        for (QQuickItem* node = target; node; node = node->parentItem()) {
            if (QQuickTest::qIsPolishScheduled(node))
                QQuickTest::qWaitForPolish(node);
        }
    }

    static void scrollIntoView(QQuickItem* target)
    {
        // Recognises a scrolling view by its properties instead of its type, and goes on outwards
        // so that nested views are all adjusted.
        for (QQuickItem* node = target->parentItem(); node; node = node->parentItem()) {
            if (!node->metaObject()->inherits(&QQuickItem::staticMetaObject) || !node->property("contentY").isValid()
                || !node->property("contentHeight").isValid())
                continue;
            auto* content = node->property("contentItem").value<QQuickItem*>();
            if (!content)
                continue;
            const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
            const qreal viewY = node->property("contentY").toReal();
            // Zero when the content is shorter than the view, which keeps the bounds below in
            // order.
            const qreal maxY = qMax(0.0, node->property("contentHeight").toReal() - node->height());
            // Leaves 20 pixels above the target where the range allows. With a view 500 high,
            // content 1200 high and a target 40 high at 900, 940 exceeds 500; 880 is wanted, but
            // maxY is 700, so contentY becomes 700.
            if (top < viewY || top + target->height() > viewY + node->height())
                node->setProperty("contentY", qBound(0.0, top - 20, maxY));
        }
    }

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_root;
    // Borrowed from m_root, and null if the root is not a window.
    QQuickWindow* m_window = nullptr;
};

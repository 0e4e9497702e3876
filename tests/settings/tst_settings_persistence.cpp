// Every control of the four preference pages, driven by mouse and keys in one run of the application, shows its value in the next; and the tombstone history kept when the limit is lowered.
#include "qml_types.h"
#include "settings_rig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Changes settings through the dialog in one SettingsRig and reads them back in the next, each
// with an engine of its own but all on one temporary settings folder and database. The first test
// makes three such runs and then compares the raw QSettings keys. The second plants rows in the
// database over its own SQLite connection, lowers the retention limit in the dialog and looks at
// which rows remain. initTestCase() must redirect the paths and names before the first rig exists,
// since the rigs and the direct checks rely on the same locations.
constexpr auto kApplicationName = "vorn_settings_tests";

// Searches inside one page so that an equal objectName on another page cannot match. If the page
// itself is not found, the null start makes the rig search the whole window.
QQuickItem* control(SettingsRig& rig, const char* page, const char* name)
{
    return rig.item(QString::fromLatin1(name), rig.page(page));
}

// Counts back from the present moment in UTC, so 1 means 24 hours ago and not the start of
// yesterday.
QString timestampDaysAgo(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(-days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share the folder: the second
// test starts with the settings and the database the first one left.
class TestSettingsPersistence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Without a usable folder the paths below would lead nowhere, so the run ends here.
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // A QSettings made without arguments takes its path, organisation and application name
        // from these globals when it is constructed, so they are set before anything can create
        // one.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("VornSettingsPersistenceTest"));
        // Not "vorn_qml_tests": the preference singletons store their values.
        QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
        m_databasePath = m_dir.filePath(QStringLiteral("vorn.db"));
        // Set before the first engine starts the store, so that it opens this file; m_databasePath
        // lets the second test open the same one.
        qputenv("VORN_DB_PATH", m_databasePath.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
    }

    // Each block is one run: the rig's destructor tears down window and engine before the next
    // begins. Values are committed by Return, by Tab or by the click itself, and the later blocks
    // expect them without setting them again.
    void everyControlKeepsItsValueForTheNextRun()
    {
        // Lives outside the blocks because the id is compared in the second run and again with the
        // stored key.
        QString secondPage;
        {
            // Two pages to choose from at start-up.
            SettingsRig rig("    Component.onCompleted: {\n"
                            "        DataStore.initialize()\n"
                            "        DataStore.createPage(\"First\", \"\", DataStore.defaultNotebookId(), 0, 0)\n"
                            "        DataStore.createPage(\"Second\", \"\", DataStore.defaultNotebookId(), 0, 1)\n"
                            "    }\n");
            QVERIFY(rig.ok());
            rig.open(0);

            // General.
            RIG_STEP(rig.choose(control(rig, "desktopGeneralSettingsPage", "themeCombo"), QStringLiteral("Light")));
            RIG_STEP(rig.choose(control(rig, "desktopGeneralSettingsPage", "fontCombo"), QStringLiteral("Large")));
            RIG_STEP(rig.click(control(rig, "desktopGeneralSettingsPage", "jumpToNewPageSwitch")));
            QQuickItem* remember = control(rig, "desktopGeneralSettingsPage", "rememberWindowPositionSwitch");
            // Toggles this switch by the keyboard, where the one before was clicked. Space goes to
            // the item with focus, hence the forced focus.
            remember->forceActiveFocus();
            rig.key(Qt::Key_Space);
            RIG_STEP(rig.choose(control(rig, "desktopGeneralSettingsPage", "pageTreeTitleDisplayCombo"),
                       QStringLiteral("Truncate with ellipses")));
            QQuickItem* history = control(rig, "desktopGeneralSettingsPage", "viewHistoryDepthSpinBox");
            // The content item is the spin box's text input. The typed 0 is not expected to
            // survive: the next run and the stored key both show 1, the lower bound.
            RIG_STEP(rig.retype(history->property("contentItem").value<QQuickItem*>(), QStringLiteral("0")));
            QQuickItem* logSize = control(rig, "desktopGeneralSettingsPage", "logSizeSpinBox");
            QQuickItem* logSizeText = logSize->property("contentItem").value<QQuickItem*>();
            // Edits the shown "5 MB" into "37 MB", the suffix left in place.
            RIG_STEP(rig.click(logSizeText));
            // The keys below go to whatever has focus, so the field must have it first.
            QTRY_VERIFY(logSizeText->hasActiveFocus());
            // Home puts the cursor before the 5, Delete leaves " MB", and typing 37 gives "37 MB".
            rig.key(Qt::Key_Home);
            rig.key(Qt::Key_Delete);
            rig.type(QStringLiteral("37"));
            QCOMPARE(logSizeText->property("text").toString(), QStringLiteral("37 MB"));
            // Tab commits by leaving the field, where the other fields are committed with Return.
            // The value 37 shows that the text was parsed with its suffix.
            rig.key(Qt::Key_Tab);
            QCOMPARE(logSize->property("value").toInt(), 37);
            // Logging goes off only after the size is edited, since that disables the size box.
            RIG_STEP(rig.click(control(rig, "desktopGeneralSettingsPage", "loggingEnabledSwitch")));
            QCOMPARE(logSize->property("enabled").toBool(), false);
            RIG_STEP(rig.choose(control(rig, "desktopGeneralSettingsPage", "startupModeCombo"),
                       QStringLiteral("Always open a page")));
            QQuickItem* startupPage = control(rig, "desktopGeneralSettingsPage", "startupPageCombo");
            // The page combo box is shown for this start-up mode, so it cannot be clicked until
            // the choice above has taken effect.
            QTRY_VERIFY(startupPage->isVisible());
            RIG_STEP(rig.choose(startupPage, QStringLiteral("Second")));
            // The combo box shows the title but its value is the page id, and the id is what gets
            // stored.
            secondPage = startupPage->property("currentValue").toString();
            QCOMPARE(secondPage.size(), 36);

            // Editor.
            rig.dialog()->setProperty("currentIndex", 1);
            RIG_STEP(rig.retype(control(rig, "desktopEditorSettingsPage", "gutterPositionField"), QStringLiteral("9999")));

            // Shortcuts: the first row gets a chord by the capture dialog.
            rig.dialog()->setProperty("currentIndex", 2);
            RIG_STEP(rig.click(control(rig, "desktopKeyboardShortcutsSettingsPage", "keyboardShortcutFirstChangeButton")));
            // The capture dialog is a popup and not an item, so item() would return null for it.
            QObject* capture = rig.find(QStringLiteral("shortcutCaptureDialog"), rig.page("desktopKeyboardShortcutsSettingsPage"));
            QVERIFY(capture);
            // The chord must reach the open dialog; sent earlier, it would go to the page behind.
            QTRY_VERIFY(capture->property("opened").toBool());
            rig.key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
            RIG_STEP(rig.click(rig.item(QStringLiteral("shortcutCaptureSetButton"), capture)));
            // The next steps click another page, which a popup still closing could block.
            QTRY_VERIFY(!capture->property("visible").toBool());

            // Sync.
            rig.dialog()->setProperty("currentIndex", 3);
            RIG_STEP(rig.click(control(rig, "desktopSyncSettingsPage", "autoSyncSwitch")));
            QQuickItem* retention = control(rig, "desktopSyncSettingsPage", "deletedPagesRetentionSpin");
            RIG_STEP(rig.retype(retention->property("contentItem").value<QQuickItem*>(), QStringLiteral("250")));
            QCOMPARE(retention->property("value").toInt(), 250);
            rig.close();
        }

        {
            // This rig creates no pages, so "Second" can be offered only if it comes from the
            // database.
            SettingsRig rig;
            QVERIFY(rig.ok());
            rig.open(0);
            // Compares positions in the lists: "Light" has to be entry 1 and "Large" entry 2.
            // Reordering a combo box's entries means changing these numbers.
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "themeCombo")->property("currentIndex").toInt(), 1);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "fontCombo")->property("currentIndex").toInt(), 2);
            // The first run toggled each switch once, so an expected false also relies on its
            // default being on.
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "jumpToNewPageSwitch")->property("checked").toBool(), false);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "rememberWindowPositionSwitch")->property("checked").toBool(),
                     false);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "pageTreeTitleDisplayCombo")->property("currentIndex").toInt(),
                     1);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "viewHistoryDepthSpinBox")->property("value").toInt(), 1);
            QQuickItem* logSize = control(rig, "desktopGeneralSettingsPage", "logSizeSpinBox");
            // The size stays 37 although logging is off; the box is disabled, not reset.
            QCOMPARE(logSize->property("value").toInt(), 37);
            QCOMPARE(logSize->property("contentItem").value<QQuickItem*>()->property("text").toString(),
                     QStringLiteral("37 MB"));
            QCOMPARE(logSize->property("enabled").toBool(), false);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "loggingEnabledSwitch")->property("checked").toBool(), false);
            QCOMPARE(control(rig, "desktopGeneralSettingsPage", "startupModeCombo")->property("currentIndex").toInt(), 1);
            QQuickItem* startupPage = control(rig, "desktopGeneralSettingsPage", "startupPageCombo");
            QCOMPARE(startupPage->property("currentText").toString(), QStringLiteral("Second"));
            QCOMPARE(startupPage->property("currentValue").toString(), secondPage);
            QCOMPARE(control(rig, "desktopEditorSettingsPage", "gutterPositionField")->property("text").toString(),
                     QStringLiteral("9999"));
            // The first change button in the first run has to belong to this row, so the order of
            // the shortcut list matters here.
            QQuickItem* firstRow = rig.item(QStringLiteral("shortcutRow_newPageShortcut"),
                                            rig.page("desktopKeyboardShortcutsSettingsPage"));
            QCOMPARE(rig.item(QStringLiteral("shortcutKeyText"), firstRow)->property("text").toString(),
                     QStringLiteral("Ctrl+Shift+K"));
            QCOMPARE(control(rig, "desktopSyncSettingsPage", "autoSyncSwitch")->property("checked").toBool(), false);
            QCOMPARE(control(rig, "desktopSyncSettingsPage", "deletedPagesRetentionSpin")->property("value").toInt(), 250);

            // The lowest gutter value, for the run after.
            rig.dialog()->setProperty("currentIndex", 1);
            // Overwrites the 9999 checked just above, so one field is tested at both ends in three
            // runs.
            RIG_STEP(rig.retype(control(rig, "desktopEditorSettingsPage", "gutterPositionField"), QStringLiteral("-9999")));
        }

        {
            SettingsRig rig;
            QVERIFY(rig.ok());
            rig.open(1);
            QCOMPARE(control(rig, "desktopEditorSettingsPage", "gutterPositionField")->property("text").toString(),
                     QStringLiteral("-9999"));
        }

        // Picks up the names and path from initTestCase() and reads the keys without the dialog,
        // which catches a renamed key that the dialog would write and read back alike.
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("Appearance/themeMode")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("General/logSizeMb")).toInt(), 37);
        QCOMPARE(settings.value(QStringLiteral("General/viewHistoryDepth")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("ui/startup_mode")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("ui/startup_fixed_page_id")).toString(), secondPage);
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/newPageShortcut")).toString(), QStringLiteral("Ctrl+Shift+K"));
        // The second run's value: it replaced 9999.
        QCOMPARE(settings.value(QStringLiteral("Editor/gutterPositionPx")).toInt(), -9999);
        QCOMPARE(settings.value(QStringLiteral("sync/deleted_pages_retention")).toInt(), 250);
    }

    // Lowering the limit to 0 on the sync page: a tombstone younger than 90
    // days stays, so a peer that was away for a while still learns of it.
    void retentionAtZeroKeepsRecentTombstones()
    {
        // The rig comes before the raw connection, so the store has been initialised by the time
        // the queries need its table.
        SettingsRig rig;
        QVERIFY(rig.ok());
        rig.open(3);
        {
            // The inner block destroys the query and the database handle before removeDatabase(),
            // which otherwise warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tombstones"));
            db.setDatabaseName(m_databasePath);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Clears rows left by the previous test, so the final comparison sees just the two
            // inserted below.
            QVERIFY(query.exec(QStringLiteral("DELETE FROM deleted_pages")));
            query.prepare(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES (?, ?)"));
            // One row on each side of the 90 days: 1 is well inside, 100 is past it.
            for (const auto& [id, days] : {std::pair{"yesterday", 1}, std::pair{"hundred-days", 100}}) {
                // Positional binding starts again at the first placeholder after exec(), so the
                // prepared statement serves both rows.
                query.addBindValue(QString::fromLatin1(id));
                query.addBindValue(timestampDaysAgo(days));
                QVERIFY(query.exec());
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tombstones"));

        QQuickItem* retention = control(rig, "desktopSyncSettingsPage", "deletedPagesRetentionSpin");
        // Return commits the 0, and the rows are expected to be pruned by the time the value is
        // read back.
        RIG_STEP(rig.retype(retention->property("contentItem").value<QQuickItem*>(), QStringLiteral("0")));
        QCOMPARE(retention->property("value").toInt(), 0);

        QStringList kept;
        {
            // A new connection reads what is in the file itself; the name is free again after the
            // removal above.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tombstones"));
            db.setDatabaseName(m_databasePath);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT page_id FROM deleted_pages ORDER BY page_id")));
            while (query.next())
                kept.append(query.value(0).toString());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tombstones"));
        // Checked ahead of the full comparison so that a failure to prune has a message of its
        // own.
        QVERIFY2(!kept.contains(QStringLiteral("hundred-days")), "a tombstone 100 days old is dropped");
        QCOMPARE(kept, QStringList{QStringLiteral("yesterday")});
    }

private:
    // Deletes the folder with everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_databasePath;
};

QTEST_MAIN(TestSettingsPersistence)
#include "tst_settings_persistence.moc"

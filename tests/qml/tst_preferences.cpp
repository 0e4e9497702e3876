// The theme and preference singletons: first-start values, what one engine stores and the next one reads back, and the corrections on the way.
#include "logging.h"
#include "qml_types.h"

#include <QColor>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// init() sets this name before each test. It has to differ from "vorn_qml_tests", under which the
// singletons store nothing, as the last test shows; with that name no value would come back in a
// second Run.
constexpr auto kApplicationName = "vorn_preferences_tests";

// Paired by index with kShortcutDefaults: entry 2, toggleSidebarShortcut, belongs to "Ctrl+\". The
// first-start test loops over the length of this list and indexes the other one, so both must grow
// together and keep the same order.
const QStringList kShortcutNames = {
    QStringLiteral("newPageShortcut"),          QStringLiteral("findShortcut"),
    QStringLiteral("toggleSidebarShortcut"),    QStringLiteral("focusPageTreeShortcut"),
    QStringLiteral("openSettingsShortcut"),     QStringLiteral("showShortcutHelpShortcut"),
    QStringLiteral("focusDocumentEndShortcut"), QStringLiteral("boldShortcut"),
    QStringLiteral("italicShortcut"),           QStringLiteral("underlineShortcut"),
    QStringLiteral("linkShortcut"),             QStringLiteral("toggleFormatBarShortcut"),
};
const QStringList kShortcutDefaults = {
    QStringLiteral("Ctrl+N"),   QStringLiteral("Ctrl+F"),     QStringLiteral("Ctrl+\\"),
    QStringLiteral("Ctrl+E"),   QStringLiteral("Ctrl+Alt+S"), QStringLiteral("Ctrl+Shift+?"),
    QStringLiteral("Ctrl+End"), QStringLiteral("Ctrl+B"),     QStringLiteral("Ctrl+I"),
    QStringLiteral("Ctrl+U"),   QStringLiteral("Ctrl+L"),     QStringLiteral("Ctrl+Shift+M"),
};

// One run of the application as far as the singletons go: an engine and the
// five singletons it made. Destroying it is the application's exit.
class Run {
public:
    // Binding each singleton to a property of a small root object makes the engine create all five
    // and gives C++ a way to reach them by name. A document that fails to load leaves m_root null
    // and only logs the reason, so tests check ok() before they use an accessor.
    Run()
        : m_engine(std::make_unique<QQmlEngine>())
    {
        // Has to come before the component is given its text, because "import vorn" is looked up
        // along the engine's import paths.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        // The document is passed as text. The URL only names it in error messages and serves as
        // the base for relative paths.
        component.setData("import QtQml\nimport vorn\nQtObject {\n"
                          "    property QtObject theme: ThemeManager\n"
                          "    property QtObject general: GeneralPreferences\n"
                          "    property QtObject editor: EditorPreferences\n"
                          "    property QtObject sync: SyncPreferences\n"
                          "    property QtObject shortcuts: ShortcutPreferences\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/preferences_probe.qml")));
        // create() hands ownership to the caller and returns null when the document has errors.
        m_root.reset(component.create());
        if (!m_root)
            qWarning() << component.errorString();
    }
    ~Run()
    {
        // The root object lives in a context of the engine, so it goes first. The engine then
        // takes its singletons with it, which is why tests close a Run's block before they look at
        // what was stored.
        m_root.reset();
        m_engine.reset();
    }

    bool ok() const { return m_root != nullptr; }
    QObject* theme() const { return object("theme"); }
    QObject* general() const { return object("general"); }
    QObject* editor() const { return object("editor"); }
    QObject* sync() const { return object("sync"); }
    QObject* shortcuts() const { return object("shortcuts"); }

    // Functions declared in QML without types take and return QVariant, and invokeMethod finds a
    // method by its argument types, so the argument is passed as a QVariant whatever it holds. If
    // no method matches, the result stays an invalid QVariant.
    QVariant call(QObject* target, const char* method, const QVariant& argument)
    {
        QVariant result;
        QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
        return result;
    }

private:
    // Needs ok() to be true, since m_root is dereferenced here. The names are those of the
    // properties in the constructor's QML text.
    QObject* object(const char* name) const { return m_root->property(name).value<QObject*>(); }

    // Declared before m_root, so that even the default order of destruction would remove the root
    // object ahead of its engine.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_root;
};

// HexArgb puts the alpha first and writes lower case: "#202383e2" is the colour 2383e2 with alpha
// 0x20, and an opaque colour starts with "#ff".
QString colour(QObject* theme, const char* name)
{
    return theme->property(name).value<QColor>().name(QColor::HexArgb);
}

// The expected lists in the tests follow this order: small, normal, large, extra large, then the
// three headings. A property that doesn't exist would show up as 0.
QList<int> fontSizes(QObject* theme)
{
    QList<int> sizes;
    for (const char* name : {"fontSizeSmall", "fontSizeNormal", "fontSizeLarge", "fontSizeXLarge", "fontSizeH1",
                             "fontSizeH2", "fontSizeH3"})
        sizes.append(theme->property(name).toInt());
    return sizes;
}

} // namespace

// Each test starts from an empty store. The usual pattern is to change values in one Run, end it
// by closing its block, then read the raw keys through QSettings or the properties of a second
// Run. Checking the raw keys in between tells a failure to store from a failure to load.
class TestPreferences : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // Both paths are set before the first QSettings object exists, because an existing object
        // keeps the location it was made with. From here on the tests work in the temporary
        // folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("VornPreferencesTest"));
        // Once per process is enough, but it must happen before the first Run imports the module.
        vorn::ui::registerQmlTypes();
    }

    // QtTest calls this before each test function and also before each row of a data-driven one,
    // so no row sees what the row before it stored.
    void init()
    {
        // Set again each time because nothingIsStoredUnderTheTestName() switches to another name.
        QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
        QSettings().clear();
        QSettings().sync();
    }

    void firstStartHasTheDefaults()
    {
        Run run;
        QVERIFY(run.ok());
        QObject* theme = run.theme();
        QCOMPARE(theme->property("settingsEnabled").toBool(), true);
        // Mode 0 is the dark palette, as the next two checks confirm.
        QCOMPARE(theme->property("currentMode").toInt(), 0);
        QCOMPARE(theme->property("isDark").toBool(), true);
        QCOMPARE(colour(theme, "background"), QStringLiteral("#ff191919"));
        // These are the sizes at multiplier 1.0, the base for the scaled lists in the next test.
        QCOMPARE(fontSizes(theme), (QList<int>{12, 14, 16, 20, 30, 24, 20}));

        QObject* general = run.general();
        QCOMPARE(general->property("jumpToNewPageOnCreate").toBool(), true);
        QCOMPARE(general->property("rememberWindowPositionOnStartup").toBool(), true);
        QCOMPARE(general->property("pageTreeTypeaheadCaseSensitive").toBool(), false);
        QCOMPARE(general->property("pageTreeTitleDisplayMode").toString(), QStringLiteral("wrap"));
        QCOMPARE(general->property("loggingEnabled").toBool(), true);
        QCOMPARE(general->property("logSizeMb").toInt(), 5);
        QCOMPARE(general->property("viewHistoryDepth").toInt(), 50);
        QCOMPARE(run.editor()->property("gutterPositionPx").toInt(), 0);
        QCOMPARE(run.sync()->property("autoSyncEnabled").toBool(), true);
        for (qsizetype i = 0; i < kShortcutNames.size(); ++i)
            QCOMPARE(run.shortcuts()->property(qPrintable(kShortcutNames[i])).toString(), kShortcutDefaults[i]);

        // The shown log location is the file the logger writes.
        const QString logLocation = general->property("logLocation").toString();
        QVERIFY(logLocation.endsWith(QStringLiteral("/logs/vorn.log")));
        QCOMPARE(logLocation, vorn::ui::default_log_file_path());
    }

    // Mode 1 is the light palette and font scale 2 the large sizes. Both differ from the
    // first-start values, so a second Run that merely fell back to defaults would fail.
    void lightAndLargeComeBackInTheNextRun()
    {
        {
            Run run;
            QVERIFY(run.ok());
            run.call(run.theme(), "setMode", 1);
            run.call(run.theme(), "setFontScale", 2);
        }
        QCOMPARE(QSettings().value(QStringLiteral("Appearance/themeMode")).toInt(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("Appearance/fontScale")).toInt(), 2);

        Run run;
        QVERIFY(run.ok());
        QObject* theme = run.theme();
        QCOMPARE(theme->property("isDark").toBool(), false);
        QCOMPARE(colour(theme, "background"), QStringLiteral("#ffffffff"));
        // Compared as a QColor because the short form "#ddd" stands for "#dddddd"; comparing the
        // texts would need the long form.
        QCOMPARE(theme->property("codeBorder").value<QColor>(), QColor(QStringLiteral("#ddd")));
        QCOMPARE(colour(theme, "accent"), QStringLiteral("#ff2383e2"));
        QCOMPARE(colour(theme, "accentLight"), QStringLiteral("#202383e2"));
        // The figures fit the base sizes times 1.15, rounded: 12 gives 13.8 and so 14, 30 gives
        // 34.5 and so 35.
        QCOMPARE(fontSizes(theme), (QList<int>{14, 16, 18, 23, 35, 28, 23}));

        // A change also takes effect within the running engine. Scale 0 fits a factor of 0.9: 14
        // gives 12.6 and so 13, 24 gives 21.6 and so 22.
        run.call(theme, "setFontScale", 0);
        QCOMPARE(fontSizes(theme), (QList<int>{11, 13, 14, 18, 27, 22, 18}));
        run.call(theme, "setMode", 2); // System shows the dark palette
        QCOMPARE(colour(theme, "background"), QStringLiteral("#ff191919"));
    }

    // A number outside the known ones affects only what is shown: the palette falls back to dark
    // and the multiplier to 1.0, while the mode property still reports the stored 7.
    void unknownStoredThemeNumbersFallBack()
    {
        {
            // The block ends the QSettings object, and so writes its values out, before the Run
            // loads them.
            QSettings settings;
            settings.setValue(QStringLiteral("Appearance/themeMode"), 7);
            settings.setValue(QStringLiteral("Appearance/fontScale"), 9);
        }
        Run run;
        QVERIFY(run.ok());
        QObject* theme = run.theme();
        QCOMPARE(theme->property("currentMode").toInt(), 7); // kept as stored
        QCOMPARE(theme->property("isDark").toBool(), true);
        QCOMPARE(colour(theme, "background"), QStringLiteral("#ff191919"));
        QCOMPARE(theme->property("fontMultiplier").toDouble(), 1.0);
        QCOMPARE(fontSizes(theme), (QList<int>{12, 14, 16, 20, 30, 24, 20}));
    }

    // The family properties hold a list joined by ", ". The resolved ones must be exactly one
    // entry of that list, hence no comma and a match after splitting.
    void resolvedFontFamiliesAreSingleInstalledNames()
    {
        Run run;
        QVERIFY(run.ok());
        const QString sans = run.theme()->property("resolvedFontFamily").toString();
        const QString mono = run.theme()->property("resolvedMonoFontFamily").toString();
        QVERIFY(!sans.contains(QLatin1Char(',')));
        QVERIFY(!mono.contains(QLatin1Char(',')));
        QVERIFY(run.theme()->property("fontFamily").toString().split(QStringLiteral(", ")).contains(sans));
        QVERIFY(run.theme()->property("monoFontFamily").toString().split(QStringLiteral(", ")).contains(mono));
    }

    // The last column is the raw text expected in the store after the run. Only the negative row
    // changes it: -3 loads as 1 and "1" is written back, while "0" and "many" load as 50 and stay
    // as they were.
    void storedHistoryDepthIsCorrected_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("zero counts as 50") << "0" << 50 << "0";
        QTest::newRow("negative raised to 1 and stored back") << "-3" << 1 << "1";
        QTest::newRow("large kept") << "500" << 500 << "500";
        QTest::newRow("not a number counts as 50") << "many" << 50 << "many";
    }

    void storedHistoryDepthIsCorrected()
    {
        QFETCH(QString, stored);
        QFETCH(int, loaded);
        QFETCH(QString, storedAfter);
        // Stored as text so that the same column can hold numbers and "many".
        QSettings().setValue(QStringLiteral("General/viewHistoryDepth"), stored);
        {
            Run run;
            QVERIFY(run.ok());
            QCOMPARE(run.general()->property("viewHistoryDepth").toInt(), loaded);
        }
        // Read only after the Run has ended, so that a correction written back is included.
        // Comparing text keeps "many" apart from a number.
        QCOMPARE(QSettings().value(QStringLiteral("General/viewHistoryDepth")).toString(), storedAfter);
    }

    // A stored word that is neither of the two loads as "wrap". Setting "truncate" afterwards
    // shows that the key still accepts a valid value and replaces the unknown one.
    void titleDisplayModeIsWrapOrTruncate()
    {
        QSettings().setValue(QStringLiteral("General/pageTreeTitleDisplayMode"), QStringLiteral("ellipsis"));
        {
            Run run;
            QVERIFY(run.ok());
            QCOMPARE(run.general()->property("pageTreeTitleDisplayMode").toString(), QStringLiteral("wrap"));
            run.general()->setProperty("pageTreeTitleDisplayMode", QStringLiteral("truncate"));
        }
        QCOMPARE(QSettings().value(QStringLiteral("General/pageTreeTitleDisplayMode")).toString(),
                 QStringLiteral("truncate"));
    }

    // The logger reads the switch from the store itself.
    void loggingSwitchReachesTheLogger()
    {
        // With the store just emptied by init(), file logging is on, so the later check proves a
        // change.
        QVERIFY(vorn::ui::file_logging_enabled());
        {
            Run run;
            QVERIFY(run.ok());
            run.general()->setProperty("loggingEnabled", false);
            run.general()->setProperty("logSizeMb", 12);
        }
        QVERIFY(!vorn::ui::file_logging_enabled());
        // The size is set in megabytes and read in bytes: 12 * 1024 * 1024 is 12582912. The qint64
        // makes the product 64 bits wide.
        QCOMPARE(vorn::ui::max_log_file_size_bytes(), qint64(12) * 1024 * 1024);
    }

    // Each value is the opposite of its first-start default, or differs from it, so a lost write
    // can't pass unnoticed. The gutter position may be negative.
    void otherPreferencesSurvive()
    {
        {
            Run run;
            QVERIFY(run.ok());
            run.general()->setProperty("jumpToNewPageOnCreate", false);
            run.general()->setProperty("rememberWindowPositionOnStartup", false);
            run.editor()->setProperty("gutterPositionPx", -20);
            run.sync()->setProperty("autoSyncEnabled", false);
        }
        Run run;
        QVERIFY(run.ok());
        QCOMPARE(run.general()->property("jumpToNewPageOnCreate").toBool(), false);
        QCOMPARE(run.general()->property("rememberWindowPositionOnStartup").toBool(), false);
        QCOMPARE(run.editor()->property("gutterPositionPx").toInt(), -20);
        QCOMPARE(run.sync()->property("autoSyncEnabled").toBool(), false);
    }

    void threeChangedSequencesSurvive()
    {
        {
            Run run;
            QVERIFY(run.ok());
            run.shortcuts()->setProperty("newPageShortcut", QStringLiteral("Ctrl+Shift+N"));
            run.shortcuts()->setProperty("findShortcut", QStringLiteral("Ctrl+K"));
            run.shortcuts()->setProperty("boldShortcut", QStringLiteral(""));
        }
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/newPageShortcut")).toString(), QStringLiteral("Ctrl+Shift+N"));
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/findShortcut")).toString(), QStringLiteral("Ctrl+K"));
        // The fallback "unset" is returned only if the key is absent, so a missing key can't pass
        // for a stored one.
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/boldShortcut"), QStringLiteral("unset")).toString(),
                 QString());

        Run run;
        QVERIFY(run.ok());
        QObject* shortcuts = run.shortcuts();
        QCOMPARE(shortcuts->property("newPageShortcut").toString(), QStringLiteral("Ctrl+Shift+N"));
        QCOMPARE(shortcuts->property("findShortcut").toString(), QStringLiteral("Ctrl+K"));
        QCOMPARE(shortcuts->property("boldShortcut").toString(), QString());
        // Sequences that were not touched must still show their defaults beside the changed ones.
        QCOMPARE(shortcuts->property("italicShortcut").toString(), QStringLiteral("Ctrl+I"));
        QCOMPARE(shortcuts->property("toggleSidebarShortcut").toString(), QStringLiteral("Ctrl+\\"));
    }

    // Loading copies every stored sequence before anything is mirrored back.
    void storedSequencesLoadWhole()
    {
        {
            QSettings settings;
            // These are the first and the last entry of kShortcutNames, so a default written back
            // partway through loading would overwrite at least one of them.
            settings.setValue(QStringLiteral("Shortcuts/newPageShortcut"), QStringLiteral("Alt+1"));
            settings.setValue(QStringLiteral("Shortcuts/toggleFormatBarShortcut"), QStringLiteral("Alt+2"));
        }
        {
            Run run;
            QVERIFY(run.ok());
            QCOMPARE(run.shortcuts()->property("newPageShortcut").toString(), QStringLiteral("Alt+1"));
            QCOMPARE(run.shortcuts()->property("toggleFormatBarShortcut").toString(), QStringLiteral("Alt+2"));
        }
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/newPageShortcut")).toString(), QStringLiteral("Alt+1"));
        QCOMPARE(settings.value(QStringLiteral("Shortcuts/toggleFormatBarShortcut")).toString(),
                 QStringLiteral("Alt+2"));
    }

    void nothingIsStoredUnderTheTestName()
    {
        // init() has already run under the other name, so the store belonging to this one has to
        // be cleared separately below.
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        QSettings().clear();
        {
            Run run;
            QVERIFY(run.ok());
            QCOMPARE(run.theme()->property("settingsEnabled").toBool(), false);
            QCOMPARE(run.shortcuts()->property("settingsEnabled").toBool(), false);
            run.call(run.theme(), "setMode", 1);
            // Only storing is switched off: the mode still changes for the life of this Run.
            QCOMPARE(run.theme()->property("isDark").toBool(), false); // still restyles
            run.general()->setProperty("viewHistoryDepth", 9);
            run.editor()->setProperty("gutterPositionPx", 5);
            run.sync()->setProperty("autoSyncEnabled", false);
            run.shortcuts()->setProperty("findShortcut", QStringLiteral("Ctrl+K"));
        }
        // Looks at the whole store rather than single keys, so a write by any of the five
        // singletons would show.
        QCOMPARE(QSettings().allKeys(), QStringList());

        // A second Run starts from the defaults again, which shows that the changes lived only in
        // the first engine.
        Run run;
        QVERIFY(run.ok());
        QCOMPARE(run.theme()->property("currentMode").toInt(), 0);
        QCOMPARE(run.general()->property("viewHistoryDepth").toInt(), 50);
        QCOMPARE(run.shortcuts()->property("findShortcut").toString(), QStringLiteral("Ctrl+F"));
    }

private:
    // Holds the redirected settings. As a member it lasts as long as the test object, and the
    // folder is removed with it.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"

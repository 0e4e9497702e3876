#include "main.h"

#include "AttachmentAsyncImageProvider.h"
#include "caret_blink.h"
#include "DataStore.h"
#include "datastore_shared.h"
#include "heap_tuning.h"
#include "list_tree.h"
#include "logging.h"
#include "mutations.h"
#include "note.h"
#include "qml_types.h"
#include "termination.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSettings>
#include <QStringList>
#include <QStyleHints>
#include <QTextStream>
#include <QUrl>

#include <array>
#include <cstdio>
#include <utility>

namespace {

using namespace vorn::ui;

constexpr auto kApplicationName = "Vorn";
constexpr auto kApplicationVersion = "1.0.0";
constexpr auto kOrganizationName = "Vorn";
constexpr auto kOrganizationDomain = "vorn.app";
constexpr auto kWindowIcon = ":/qt/qml/vorn/src/assets/icon.png";
constexpr auto kMainQml = "qrc:/qt/qml/vorn/Main.qml";
constexpr auto kDatabaseInUseQml = "qrc:/qt/qml/vorn/dialogs/DatabaseInUseWindow.qml";
// How often the window looks for writes to its database by another program.
constexpr int kExternalChangePollMs = 1000;
constexpr auto kQmlImportPath = "qrc:/qt/qml";
constexpr int kCursorFlashTimeMs = 500;

constexpr auto kVerbList = "list";
constexpr auto kVerbNote = "note";
constexpr auto kVerbNotebookCreate = "notebook-create";
constexpr auto kVerbNotebookDelete = "notebook-delete";
constexpr auto kVerbPageCreate = "page-create";
constexpr auto kVerbPageDelete = "page-delete";

bool is_verb(const QString& word)
{
    static const QStringList verbs = {kVerbList,       kVerbNote,       kVerbNotebookCreate,
                                      kVerbNotebookDelete, kVerbPageCreate, kVerbPageDelete};
    return verbs.contains(word); // exact letter case: "List" opens the window
}

// The command-line grammar. The order of the options is their order in the
// help output.
struct CommandLine {
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("Override database path (sets VORN_DB_PATH for this run)."),
                          QStringLiteral("path")};
    QCommandLineOption ids{QStringLiteral("ids"), QStringLiteral("Include IDs in CLI output.")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Output JSON (for commands that support it).")};
    QCommandLineOption id{QStringLiteral("id"), QStringLiteral("Page ID for 'note' command."),
                          QStringLiteral("pageId")};
    QCommandLineOption name{QStringLiteral("name"), QStringLiteral("Page title for 'note' command (exact match)."),
                            QStringLiteral("title")};
    QCommandLineOption html{QStringLiteral("html"),
                            QStringLiteral("Render note output as HTML (default is markdown).")};
    QCommandLineOption title{QStringLiteral("title"), QStringLiteral("Page title for 'page-create' command."),
                             QStringLiteral("title")};
    QCommandLineOption notebook{QStringLiteral("notebook"),
                                QStringLiteral("Notebook id for 'page-create' command."),
                                QStringLiteral("notebookId")};
    QCommandLineOption parent{QStringLiteral("parent"), QStringLiteral("Parent page id for 'page-create' command."),
                              QStringLiteral("pageId")};
    QCommandLineOption loose{QStringLiteral("loose"),
                             QStringLiteral("Create page as a loose note (not in a notebook).")};
    QCommandLineOption deletePages{QStringLiteral("delete-pages"),
                                   QStringLiteral("For notebook deletion: also delete pages and tombstone them.")};
    QCommandLineOption debugAttachments{
        QStringLiteral("debug-attachments"),
        QStringLiteral("Enable attachment debug logging (also sets VORN_DEBUG_ATTACHMENTS=1).")};
    QCommandLineOption debugSync{QStringLiteral("debug-sync"),
                                 QStringLiteral("Enable sync debug logging (also sets VORN_DEBUG_SYNC=1).")};
    QCommandLineOption debugUi{QStringLiteral("debug-ui"),
                               QStringLiteral("Enable UI debug logging (also sets VORN_DEBUG_UI=1).")};
    QCommandLineOption debugSearchUi{
        QStringLiteral("debug-search-ui"),
        QStringLiteral("Enable search UI debug logging (also sets VORN_DEBUG_SEARCH_UI=1).")};
    QCommandLineOption debugSyncUi{QStringLiteral("debug-sync-ui"),
                                   QStringLiteral("Enable sync UI debug logging (also sets VORN_DEBUG_SYNC_UI=1).")};
    QCommandLineOption debugWindowGeometry{
        QStringLiteral("debug-window-geometry"),
        QStringLiteral("Enable window geometry debug logging (also sets VORN_DEBUG_WINDOW_GEOMETRY=1).")};
    QCommandLineOption debugKanban{QStringLiteral("debug-kanban"),
                                   QStringLiteral("Enable kanban block debug logging.")};
    // Read by the QML from the application's arguments; accepted here so
    // that they parse.
    QCommandLineOption noSync{QStringLiteral("no-sync"), QStringLiteral("Start the window without sync.")};
    QCommandLineOption debugSelection{QStringLiteral("debug-selection"),
                                      QStringLiteral("Enable block selection debug logging.")};
    QCommandLineOption debugDatePicker{QStringLiteral("debug-date-picker"),
                                       QStringLiteral("Enable date picker debug logging.")};

    QCommandLineParser parser;

    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral("Vorn Notes"));
        parser.addHelpOption();
        parser.addVersionOption();
        for (const QCommandLineOption* option :
             {&db, &ids, &json, &id, &name, &html, &title, &notebook, &parent, &loose, &deletePages,
              &debugAttachments, &debugSync, &debugUi, &debugSearchUi, &debugSyncUi, &debugWindowGeometry,
              &debugKanban, &noSync, &debugSelection, &debugDatePicker})
            parser.addOption(*option);
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command to run (e.g. 'list')."),
                                     QString());
    }

    QString verb() const
    {
        const QStringList positional = parser.positionalArguments();
        if (positional.isEmpty() || !is_verb(positional.constFirst()))
            return QString();
        return positional.constFirst();
    }
};

// Whether the arguments ask for a verb, worked out before the application
// object exists so that a verb never needs a display.
bool arguments_ask_for_verb(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CommandLine commandLine;
    return commandLine.parser.parse(arguments) && !commandLine.verb().isEmpty();
}

// Holds back what Qt says while the application object loads its platform
// plugin (QStandardPaths on a missing XDG_RUNTIME_DIR from a root shell, cron
// or a container, the plugin's own notes), which would otherwise stand before
// every verb's output. Those lines are shown only when the start fails
// fatally, so a broken platform still says why. Installed for the
// application object's construction only: later messages, the program's own
// warnings among them, go to the usual output.
QMutex s_heldMutex;
QStringList s_heldPlatformMessages;

void hold_platform_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QMutexLocker lock(&s_heldMutex);
    s_heldPlatformMessages.append(qFormatLogMessage(type, context, message));
    if (type != QtFatalMsg)
        return;
    // Qt aborts once this returns.
    for (const QString& line : std::as_const(s_heldPlatformMessages))
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void drop_held_platform_messages(QtMessageHandler previous)
{
    qInstallMessageHandler(previous);
    const QMutexLocker lock(&s_heldMutex);
    s_heldPlatformMessages.clear();
}

// The settings store names this device, its workspace and database: made
// open to its owner only. QSettings keeps the mode of a file it rewrites.
void create_settings_file_privately()
{
    const QString path = QSettings().fileName();
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    vorn::ui::make_private_dirs(QFileInfo(path).absolutePath());
    vorn::ui::create_private_file(path);
}

bool platform_given_on_command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform" || argument.startsWith("-platform="))
            return true;
    }
    return false;
}

bool no_display_available()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && !defined(Q_OS_ANDROID) && !defined(Q_OS_IOS)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

struct DebugFlag {
    const QCommandLineOption* option;
    const char* variable;
    const char* enabledMessage; // null: no message
    bool on = false;
};

void print_json_line(QTextStream& out, const QJsonObject& object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

template <typename T>
bool report_failure(const vorn::Result<T>& result, QTextStream& err)
{
    if (result.is_ok())
        return false;
    err << QString::fromStdString(result.unwrap_err().message) << '\n';
    return true;
}

int run_store_verb(DataStore& store, const QString& verb, const CommandLine& cl, const bool& storeFailed)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QCommandLineParser& p = cl.parser;
    const bool json = p.isSet(cl.json);

    if (verb == QLatin1String(kVerbList)) {
        ListTreeOptions options;
        options.includeIds = p.isSet(cl.ids);
        options.includeLooseNotes = true;
        const QVariantList pages = store.getAllPages();
        const QVariantList notebooks = store.getAllNotebooks();
        if (storeFailed)
            return 1; // a list that could not be read is not an empty one
        out << (json ? format_notebook_page_tree_json(notebooks, pages, options)
                     : format_notebook_page_tree(notebooks, pages, options));
        return 0;
    }
    if (verb == QLatin1String(kVerbNote)) {
        NoteOptions options;
        options.pageId = p.value(cl.id);
        options.name = p.value(cl.name);
        options.html = p.isSet(cl.html);
        const auto result = render_note(store, options);
        if (report_failure(result, err))
            return 1;
        out << result.unwrap();
        return 0;
    }
    if (verb == QLatin1String(kVerbNotebookCreate)) {
        CreateNotebookOptions options;
        options.name = p.value(cl.name);
        const auto result = create_notebook(store, options);
        if (report_failure(result, err))
            return 1;
        if (json)
            print_json_line(out, QJsonObject{{QStringLiteral("notebookId"), result.unwrap()}});
        else
            out << result.unwrap() << '\n';
        return 0;
    }
    if (verb == QLatin1String(kVerbNotebookDelete)) {
        DeleteNotebookOptions options;
        options.notebookId = p.value(cl.id);
        options.deletePages = p.isSet(cl.deletePages);
        const auto result = delete_notebook(store, options);
        if (report_failure(result, err))
            return 1;
        const QString id = options.notebookId.trimmed();
        if (json)
            print_json_line(out, QJsonObject{{QStringLiteral("deleted"), true}, {QStringLiteral("notebookId"), id}});
        else if (!id.isEmpty())
            out << id << '\n';
        return 0;
    }
    if (verb == QLatin1String(kVerbPageCreate)) {
        CreatePageOptions options;
        options.title = p.value(cl.title);
        options.notebookId = p.value(cl.notebook);
        options.loose = p.isSet(cl.loose);
        options.parentId = p.value(cl.parent);
        const auto result = create_page(store, options);
        if (report_failure(result, err))
            return 1;
        if (json)
            print_json_line(out, QJsonObject{{QStringLiteral("pageId"), result.unwrap()}});
        else
            out << result.unwrap() << '\n';
        return 0;
    }
    // page-delete
    DeletePageOptions options;
    options.pageId = p.value(cl.id);
    const auto result = delete_page(store, options);
    if (report_failure(result, err))
        return 1;
    const QString id = options.pageId.trimmed();
    if (json)
        print_json_line(out, QJsonObject{{QStringLiteral("deleted"), true}, {QStringLiteral("pageId"), id}});
    else if (!id.isEmpty())
        out << id << '\n';
    return 0;
}

int run_verb(const QString& verb, const CommandLine& cl)
{
    // Not the QML singleton: no engine exists in this mode.
    DataStore store;
    // What the store could not do (open, migrate, read, write) fails the
    // verb: its message goes to standard error and the exit code is 1.
    bool storeFailed = false;
    QObject::connect(&store, &DataStore::error, [&storeFailed](const QString& message) {
        storeFailed = true;
        QTextStream(stderr) << message << '\n';
    });
    if (!store.initialize())
        return 1;
    const int code = run_store_verb(store, verb, cl, storeFailed);
    return storeFailed ? 1 : code;
}

} // namespace

int qMain(int argc, char** argv)
{
    vorn::tune_heap_for_reloads();
    // Verbs run without a display, whatever platform the environment names:
    // a windowing one would also take X11 arguments such as --title and
    // --name for itself. The window needs one, and says so when there is
    // none instead of failing inside the platform plugin.
    const bool verbMode = arguments_ask_for_verb(argc, argv);
    bool noDisplay = false;
    if (!platform_given_on_command_line(argc, argv)) {
        if (verbMode) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && no_display_available()) {
            noDisplay = true;
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }

    // A verb's standard error holds only what the verb and the program say.
    const QtMessageHandler previousHandler = verbMode ? qInstallMessageHandler(&hold_platform_message) : nullptr;
    QGuiApplication app(argc, argv);
    if (verbMode)
        drop_held_platform_messages(previousHandler);
    QGuiApplication::styleHints()->setCursorFlashTime(kCursorFlashTimeMs);
    QGuiApplication::setApplicationName(QLatin1String(kApplicationName));
    QGuiApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QGuiApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QGuiApplication::setOrganizationDomain(QLatin1String(kOrganizationDomain));
    QGuiApplication::setWindowIcon(QIcon(QLatin1String(kWindowIcon)));

    CommandLine cl;
    cl.parser.process(app); // help, version and parse errors end the process here

    if (cl.parser.isSet(cl.db)) {
        const QString path = cl.parser.value(cl.db);
        // An empty path would silently fall back to the user's own database.
        if (path.trimmed().isEmpty()) {
            QTextStream(stderr) << "Vorn: --db needs a database file path, not an empty value\n";
            return 1;
        }
        qputenv("VORN_DB_PATH", path.toUtf8());
    }

    std::array<DebugFlag, 6> flags{{
        {&cl.debugAttachments, "VORN_DEBUG_ATTACHMENTS", "Vorn: attachment debug enabled"},
        {&cl.debugSync, "VORN_DEBUG_SYNC", "Vorn: sync debug enabled"},
        {&cl.debugSearchUi, "VORN_DEBUG_SEARCH_UI", "Vorn: search UI debug enabled"},
        {&cl.debugSyncUi, "VORN_DEBUG_SYNC_UI", "Vorn: sync UI debug enabled"},
        {&cl.debugWindowGeometry, "VORN_DEBUG_WINDOW_GEOMETRY", nullptr},
        {&cl.debugKanban, "VORN_DEBUG_KANBAN", "Vorn: kanban debug enabled"},
    }};
    bool anyDebug = false;
    for (DebugFlag& flag : flags) {
        flag.on = cl.parser.isSet(*flag.option) || qEnvironmentVariableIsSet(flag.variable);
        anyDebug = anyDebug || flag.on;
    }
    for (const DebugFlag& flag : flags) {
        if (!flag.on)
            continue;
        qputenv(flag.variable, "1");
        if (flag.option == &cl.debugAttachments)
            QLoggingCategory::setFilterRules(QStringLiteral("vorn.attachments.debug=true\n"));
    }
    const bool syncUiDebug = flags[3].on;

    const bool safeMode = safe_mode_requested();
    if (safeMode && !qEnvironmentVariableIsSet("VORN_SYNC_DISABLE_DISCOVERY"))
        qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");

    const QString verb = cl.verb();
    if (!verb.isEmpty()) {
        // A verb's standard error carries its own message only; diagnostics
        // stay quiet unless a debug switch asks for them.
        if (!anyDebug)
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n"));
        return run_verb(verb, cl);
    }

    if (noDisplay) {
        QTextStream(stderr) << "Vorn: no display found, so the window cannot open (set DISPLAY or "
                               "WAYLAND_DISPLAY, or run under xvfb-run). The command line works without "
                               "one:\n\n"
                            << cl.parser.helpText();
        return 1;
    }

    // Only the window writes settings: help, version, a parse error and the
    // verbs leave no settings file behind.
    create_settings_file_privately();
    // A blinking caret redraws the window twice a second: an idle window
    // stops it, so that it draws nothing while nobody uses it.
    install_caret_blink_sleep(app, kCursorFlashTimeMs);
    const bool loggingEnabled = file_logging_enabled();
    install_file_logging();
    if (loggingEnabled)
        qInfo() << "Vorn: logging to" << default_log_file_path() << "(max bytes:" << max_log_file_size_bytes()
                << ")";
    for (const DebugFlag& flag : flags) {
        if (flag.on && flag.enabledMessage)
            qInfo() << flag.enabledMessage;
    }

    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // One window per database: a second one would store each page over the
    // other's. The lock goes when this window closes or its process dies.
    DataStore* store = DataStore::create(nullptr, nullptr);
    store->setHoldsWindowLock(true);
    if (!store->acquireWindowLock()) {
        const QString message = QString::fromLatin1(DataStore::databaseInUseMessage) + resolve_database_path();
        QTextStream(stderr) << "Vorn: " << message << '\n';
        // Offscreen nobody sees a window; standard error has said it.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QQmlApplicationEngine refusal;
            refusal.rootContext()->setContextProperty(QStringLiteral("databaseInUseMessage"), message);
            refusal.load(QUrl(QLatin1String(kDatabaseInUseQml)));
            if (!refusal.rootObjects().isEmpty())
                QGuiApplication::exec();
        }
        return 1;
    }
    store->setExternalChangePollInterval(kExternalChangePollMs);

    registerQmlTypes();

    QQmlApplicationEngine engine;
    engine.addImportPath(QLatin1String(kQmlImportPath));
    engine.rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), safeMode);
    engine.rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), syncUiDebug);
    engine.addImageProvider(QStringLiteral("attachments"), new AttachmentAsyncImageProvider);

    if (!safeMode)
        log_qml_warnings(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [](QObject* object, const QUrl& url) {
            if (object)
                qInfo() << "QML root object created:" << url.toString();
            else
                qCritical() << "QML root object creation returned null for" << url.toString();
        },
        Qt::DirectConnection);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(-1); },
        Qt::QueuedConnection);

    engine.load(QUrl(QLatin1String(kMainQml)));
    if (engine.rootObjects().isEmpty()) {
        qCritical() << "No QML root objects loaded; exiting.";
        return -1;
    }
    if (!close_windows_on_termination_signals())
        qWarning() << "Vorn: a termination signal will end the program without saving what the editors hold";
    return QGuiApplication::exec();
}

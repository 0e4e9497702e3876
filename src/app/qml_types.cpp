#include "qml_types.h"

#include "BlockContent.h"
#include "BlockEditorEnterLogic.h"
#include "BlockModel.h"
#include "BlockRowWindow.h"
#include "Clipboard.h"
#include "Cmark.h"
#include "ConflictDiff.h"
#include "CursorMotionIndicatorLogic.h"
#include "DataStore.h"
#include "EditorController.h"
#include "EditorText.h"
#include "FontUtils.h"
#include "InlineFormatting.h"
#include "InlineRichText.h"
#include "InlineRichTextHighlighter.h"
#include "key_activity.h"
#include "LargeTextView.h"
#include "TextBlockState.h"
#include "KanbanBoardItem.h"
#include "MarkdownBlocks.h"
#include "MarkdownSourceEdits.h"
#include "PageTreeModel.h"
#include "VisibleRowsModel.h"
#include "PairingController.h"
#include "ScrollMath.h"
#include "SearchResultModel.h"
#include "SnapshotBuilder.h"
#include "SyncController.h"
#include "StartupPageListModel.h"
#include "TextDiff.h"
#include "store_failure.h"
#include "android_utils.h"

#include <QQmlEngine>

namespace vorn::ui {

namespace {

// The application's module, which also holds its QML files.
constexpr auto kModule = "vorn";
// The second name, used by the QML that creates the editor and sync
// controllers.
constexpr auto kControllerModule = "Vorn";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

// A singleton that lives until the process exits: the class's own factory
// when it has one, else one function-level static made on first use. No
// engine may delete it.
template <typename T>
QObject* process_instance(QQmlEngine* qmlEngine, QJSEngine* jsEngine)
{
    if constexpr (requires { T::create(qmlEngine, jsEngine); }) {
        return T::create(qmlEngine, jsEngine);
    } else {
        static T instance;
        if (qmlEngine)
            QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
        return &instance;
    }
}

template <typename T>
void register_singleton(const char* name)
{
    qmlRegisterSingletonType<T>(kModule, kMajor, kMinor, name, &process_instance<T>);
}

template <typename T>
void register_type(const char* module, const char* name)
{
    qmlRegisterType<T>(module, kMajor, kMinor, name);
}

} // namespace

void registerQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // The store dies with the first engine that asks for it; TextDiff is
    // made anew for each engine. Both factories say so themselves.
    qmlRegisterSingletonType<DataStore>(kModule, kMajor, kMinor, "DataStore", &DataStore::create);
    register_singleton<SnapshotBuilder>("SyncSnapshotBuilder");
    qmlRegisterSingletonType<TextDiff>(kModule, kMajor, kMinor, "TextDiff", &TextDiff::create);
    register_singleton<StoreFailure>("StoreFailure");
    register_singleton<Clipboard>("Clipboard");
    register_singleton<MarkdownBlocks>("MarkdownBlocks");
    register_singleton<Cmark>("Cmark");
    register_singleton<ConflictDiff>("ConflictDiff");
    register_singleton<InlineFormatting>("InlineFormatting");
    register_singleton<InlineRichText>("InlineRichText");
    register_singleton<FontUtils>("FontUtils");
    register_singleton<KeyActivity>("KeyActivity");
    register_type<InlineRichTextHighlighter>(kModule, "InlineRichTextHighlighter");
    register_type<LargeTextView>(kModule, "LargeTextView");
    register_type<TextBlockState>(kModule, "TextBlockState");
    register_singleton<platform::AndroidUtils>("AndroidUtils");
    // The editors' stateless text and layout rules.
    register_singleton<BlockEditorEnterLogic>("BlockEditorEnterLogic");
    register_singleton<CursorMotionIndicatorLogic>("CursorMotionIndicatorLogic");
    register_singleton<ScrollMath>("ScrollMath");
    register_singleton<EditorText>("EditorText");
    register_singleton<MarkdownSourceEdits>("MarkdownSourceEdits");
    register_singleton<BlockContent>("BlockContent");
    for (const char* module : {kControllerModule, kModule}) {
        register_type<BlockModel>(module, "BlockModel");
        register_type<BlockRowWindow>(module, "BlockRowWindow");
        register_type<PageTreeModel>(module, "PageTreeModel");
        register_type<VisibleRowsModel>(module, "VisibleRowsModel");
        register_type<SearchResultModel>(module, "SearchResultModel");
    }
    register_type<EditorController>(kControllerModule, "EditorController");
    register_type<SyncController>(kControllerModule, "SyncController");
    register_type<PairingController>(kControllerModule, "PairingController");
    register_type<StartupPageListModel>(kModule, "StartupPageListModel");
    register_type<KanbanBoardItem>(kModule, "KanbanBoardItem");
}

} // namespace vorn::ui

// The block model's save: it stores its rows' text in the store, compares it with what the store holds, on a failure keeps its merge base, and gives back what a long page's write leaves in memory.
#include "BlockModel.h"
#include "DataStore.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QSqlDriver>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using vorn::ui::BlockModel;
using vorn::ui::DataStore;

namespace {

// The store with its connection in reach, for the memory SQLite holds.
class Store : public DataStore {
public:
    int cacheBytes()
    {
        auto* handle = *static_cast<sqlite3* const*>(database().driver()->handle().constData());
        int current = 0;
        int highest = 0;
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
        return current;
    }
};

} // namespace

class TestBlockModelSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VornBlockModelSaveTest"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        QVERIFY(m_store.initialize());
    }

    // What the store holds when the save starts: the text the model was
    // read from, another text, or no page at all.
    void save_data()
    {
        QTest::addColumn<QString>("storeHolds");
        QTest::addColumn<int>("match");
        QTest::addColumn<bool>("stored");
        QTest::newRow("the text it was read from") << "base" << 0 << true;
        QTest::newRow("text written since") << "other" << -1 << true;
        QTest::newRow("no such page") << "deleted" << -2 << false;
        QTest::newRow("no store") << "no store" << -2 << false;
    }

    void save()
    {
        QFETCH(QString, storeHolds);
        QFETCH(int, match);
        QFETCH(bool, stored);
        const QString base = QStringLiteral("first\n");
        const QString pageId = m_store.createPage(QStringLiteral("Saved"), QString(), QString(), 0, 0);
        m_store.savePageContentMarkdown(pageId, base);
        BlockModel model;
        QVERIFY(model.loadFromMarkdown(base));
        model.setBaseMarkdown(base);
        model.updateContent(0, QStringLiteral("edited"));
        const QString text = model.serializeContentToMarkdown();
        if (storeHolds == QLatin1String("other"))
            m_store.savePageContentMarkdown(pageId, QStringLiteral("theirs\n"));
        else if (storeHolds == QLatin1String("deleted"))
            m_store.deletePage(pageId);
        QObject* store = storeHolds == QLatin1String("no store") ? nullptr : &m_store;

        QCOMPARE(model.prepareSave(store, pageId), match);
        QCOMPARE(model.storePrepared(store, pageId), stored);
        if (stored) {
            QCOMPARE(m_store.getPageContentMarkdown(pageId), text);
            QCOMPARE(model.baseMarkdown(), text);
            QCOMPARE(model.savedMarkdown(), text);
        } else {
            QCOMPARE(model.baseMarkdown(), base);
        }
    }

    // The pages a long text's write went through stay in the connection's
    // cache after the commit; once writes pause they go, without a word
    // lost.
    void longPageGivesItsCacheBackOnceWritesPause()
    {
        QString text;
        for (int i = 0; i < 16000; ++i)
            text += QStringLiteral("Line %1 of a long pasted text, as a log or a book would hold it.....\n").arg(i, 5);
        const QString pageId = m_store.createPage(QStringLiteral("Long"), QString(), QString(), 0, 0);
        BlockModel model;
        QVERIFY(model.loadFromMarkdown(text));
        const QString saved = model.serializeContentToMarkdown();
        QVERIFY(saved.size() > 1024 * 1024);
        // The store holds the empty text the model was read from.
        QCOMPARE(model.prepareSave(&m_store, pageId), 0);
        QVERIFY(model.storePrepared(&m_store, pageId));
        const int afterWrite = m_store.cacheBytes();
        QVERIFY2(afterWrite > saved.size(), qPrintable(QString::number(afterWrite)));
        QTRY_VERIFY_WITH_TIMEOUT(m_store.cacheBytes() < afterWrite / 8, 10000);
        QCOMPARE(m_store.getPageContentMarkdown(pageId), saved);
        QCOMPARE(model.prepareSave(&m_store, pageId), 0);
        QCOMPARE(model.baseMarkdown(), saved);
    }

    // The old texts of a long page that script values still reference (a
    // row's text properties take each new text) are let go once saves
    // pause: nothing else runs the script collector while the page stands
    // still, and each held a copy of the page.
    void oldTextsHeldByScriptGoOnceSavesPause()
    {
        QString text;
        for (int i = 0; i < 16000; ++i)
            text += QStringLiteral("Line %1 of a long pasted text, as a log or a book would hold it.....\n").arg(i, 5);
        QVERIFY(text.size() > 1024 * 1024);
        QJSEngine engine;
        auto* model = new BlockModel;
        engine.globalObject().setProperty(QStringLiteral("model"), engine.newQObject(model));
        QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
        std::unique_ptr<BlockModel> owned(model);
        QVERIFY(model->loadFromMarkdown(text));
        const QString pageId = m_store.createPage(QStringLiteral("Held"), QString(), QString(), 0, 0);
        QCOMPARE(model->prepareSave(&m_store, pageId), 0);
        QVERIFY(model->storePrepared(&m_store, pageId));

        // Script was handed the text the row had before its last key, as the
        // row's text properties are; only the collector lets go of it.
        QString old = model->blockContent(0);
        const QJSValue look = engine.evaluate(QStringLiteral("(function (text) { return text.length })"));
        QCOMPARE(look.call({QJSValue(old)}).toInt(), int(old.size()));
        model->updateContent(0, text + QStringLiteral("typed"));
        QCOMPARE(model->prepareSave(&m_store, pageId), 0);
        QVERIFY(model->storePrepared(&m_store, pageId));
        QVERIFY(!old.isDetached());
        QTRY_VERIFY_WITH_TIMEOUT(old.isDetached(), 10000);
        QCOMPARE(m_store.getPageContentMarkdown(pageId), text + QStringLiteral("typed\n"));
    }

    // A long page opened again after its save holds its text once as its
    // merge base and as the text it last stored: the copy the save made
    // stayed held beside the store's.
    void reopenedLongPageHoldsNoCopyOfItsSave()
    {
        QString text;
        for (int i = 0; i < 16000; ++i)
            text += QStringLiteral("Line %1 of a long pasted text, as a log or a book would hold it.....\n").arg(i);
        const QString pageId = m_store.createPage(QStringLiteral("Reopened"), QString(), QString(), 0, 0);
        BlockModel model;
        QVERIFY(model.loadFromMarkdown(text));
        QCOMPARE(model.prepareSave(&m_store, pageId), 0);
        QVERIFY(model.storePrepared(&m_store, pageId));

        // Another page, then this one again, as the editor opens them: the
        // base is the text read from the store.
        const QString other = QStringLiteral("other\n");
        model.clear();
        model.setBaseMarkdown(other);
        QVERIFY(model.loadFromMarkdown(other));
        const QString stored = m_store.getPageContentMarkdown(pageId);
        model.clear();
        model.setBaseMarkdown(stored);
        QVERIFY(model.loadFromMarkdown(stored));
        QCOMPARE(model.baseMarkdown(), stored);
        QVERIFY(model.isSavedMarkdown(stored));
        QVERIFY(model.baseMarkdown().isSharedWith(model.savedMarkdown()));

        model.updateContent(0, model.blockContent(0) + QStringLiteral("typed"));
        QCOMPARE(model.prepareSave(&m_store, pageId), 0);
        QVERIFY(model.storePrepared(&m_store, pageId));
        QCOMPARE(m_store.getPageContentMarkdown(pageId), text.chopped(1) + QStringLiteral("typed\n"));
    }

private:
    QTemporaryDir m_dir;
    Store m_store;
};

QTEST_GUILESS_MAIN(TestBlockModelSave)
#include "tst_block_model_save.moc"

// The block model's save: it stores its rows' text in the store, compares it with what the store holds, and on a failure keeps its merge base.
#include "BlockModel.h"
#include "DataStore.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using vorn::ui::BlockModel;
using vorn::ui::DataStore;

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

private:
    QTemporaryDir m_dir;
    DataStore m_store;
};

QTEST_GUILESS_MAIN(TestBlockModelSave)
#include "tst_block_model_save.moc"

#include <QTest>
class TestSettingsPersistence : public QObject { Q_OBJECT };
QTEST_MAIN(TestSettingsPersistence)
#include "tst_settings_persistence.moc"

#include <QTest>
class TestSettingsProbe : public QObject { Q_OBJECT };
QTEST_MAIN(TestSettingsProbe)
#include "tst_settings_probe.moc"

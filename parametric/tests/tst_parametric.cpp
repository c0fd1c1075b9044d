#include <QTest>
class TestParametric : public QObject { Q_OBJECT };
QTEST_MAIN(TestParametric)
#include "tst_parametric.moc"

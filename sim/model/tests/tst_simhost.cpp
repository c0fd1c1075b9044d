#include <QTest>
class TestSimHost : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestSimHost)
#include "tst_simhost.moc"

// The numbers of the Parametric window in the user's locale, taken from the environment as the
// program takes it: ctest runs this one table in the C, en_US, de_DE and fr_FR locales. A text
// the locale reads as a grouped number is refused, and nothing reaches the host.
#include "parametric.h"
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>

using host::Handle;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

constexpr double Refused = std::numeric_limits<double>::quiet_NaN();

// What X Value's text gives in each locale; Refused where "X Value is not a number".
struct Case
{
    const char *name;
    const char *text; // UTF-8
    double c, en, de, fr;
};

const Case Cases[] = {
    {"point", "1.5", 1.5, 1.5, 1.5, 1.5},
    {"comma", "1,5", Refused, Refused, 1.5, 1.5},
    {"comma-thousand", "1,000", Refused, Refused, 1.0, 1.0},
    {"point-thousand", "1.000", 1.0, 1.0, Refused, 1.0},
    {"point-grouped-comma-decimal", "1.000,5", Refused, Refused, Refused, Refused},
    {"comma-grouped-point-decimal", "1,000.5", Refused, Refused, Refused, Refused},
    {"points-grouped-millions", "12.345.678", Refused, Refused, Refused, Refused},
    {"narrow-space-grouped", "1\u202f000", Refused, Refused, Refused, Refused},
    {"space-grouped", "1 000", Refused, Refused, Refused, Refused},
    {"point-grouped-exponent", "1.000e3", 1000.0, 1000.0, Refused, 1000.0},
    {"comma-exponent", "1,5e2", Refused, Refused, 150.0, 150.0},
    {"comma-negative-blanks", " -0,25 ", Refused, Refused, -0.25, -0.25},
    {"point-exponent", "2.5e-2", 0.025, 0.025, 0.025, 0.025},
    {"point-two-decimals", "10.00", 10.0, 10.0, 10.0, 10.0},
};

} // namespace

class TestUserLocale : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void xValue_data();
    void xValue();

  private:
    QString m_locale; // "C", "en_US", "de_DE", "fr_FR"
};

void TestUserLocale::initTestCase()
{
    // The locale the environment names, as Qt reads it for the window.
    m_locale = qEnvironmentVariable("TRALVEX_TEST_LOCALE");
    QVERIFY2(!m_locale.isEmpty(), "TRALVEX_TEST_LOCALE names the locale ctest runs this in");
    QCOMPARE(QLocale().name(), m_locale);
}

void TestUserLocale::xValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    for (const Case &c : Cases) {
        const double number = m_locale == u"C"       ? c.c
                              : m_locale == u"en_US" ? c.en
                              : m_locale == u"de_DE" ? c.de
                                                     : c.fr;
        QTest::newRow(c.name) << QString::fromUtf8(c.text) << number;
    }
}

void TestUserLocale::xValue()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QVERIFY2(m_locale == u"C" || m_locale == u"en_US" || m_locale == u"de_DE" ||
                 m_locale == u"fr_FR",
             qPrintable(QStringLiteral("no column for the locale %1").arg(m_locale)));

    auto fake = std::make_shared<FakeHost>();
    const Handle doc = fake->addDocument(QStringLiteral("Parametric.TRXMOD"), host::DocPart);
    const Handle x = fake->addObject(host::ObjectKind::Parameter);
    fake->setReply(fake->application(), Member::ApplicationOpenDoc, doc);
    fake->setReply(fake->application(), Member::ApplicationActivateDoc, doc);
    fake->setReply(doc, Member::DocumentParameter, x);
    fake->setReply(doc, Member::DocumentSave, true);
    RecordingBoxes boxes;
    parametric::Parametric window(fake, &boxes);
    window.findChild<QLineEdit *>(QStringLiteral("XValue"))->setText(text);
    window.findChild<QLineEdit *>(QStringLiteral("YValue"))->setText(QStringLiteral("2"));
    window.findChild<QLineEdit *>(QStringLiteral("ZValue"))->setText(QStringLiteral("3"));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);

    if (std::isnan(number)) {
        QCOMPARE(boxes.boxes, (QList<ShownBox>{{QStringLiteral("X Value is not a number"),
                                                QStringLiteral("Parametric Block"), 48}}));
        QCOMPARE(fake->journal(), QStringList());
        return;
    }
    const QStringList set = fake->journal().filter(QStringLiteral("SystemValue"));
    QVERIFY(!set.isEmpty());
    QCOMPARE(set.first(),
             QStringLiteral("Parameter#1.SystemValue = ") + host::formatDouble(number));
}

QTEST_MAIN(TestUserLocale)
#include "tst_userlocale.moc"

// The typed wrappers against the recording fake host: journal form, result checks, failures.
#include "hostobjects.h"
#include "testing/fakehost.h"

#include <QTest>

using namespace host;
using host::testing::FakeHost;

class TestHostObjects : public QObject
{
    Q_OBJECT

  private slots:
    void signedText_data();
    void signedText();
    void journalForm();
    void wrongReplyKind();
    void unknownMemberAndBadArguments();
    void unreachableHost();
    void emptyHandles();
};

void TestHostObjects::signedText_data()
{
    QTest::addColumn<long long>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << " 0";
    QTest::newRow("two") << 2LL << " 2";
    QTest::newRow("ten") << 10LL << " 10";
    QTest::newRow("negative") << -3LL << "-3";
}

void TestHostObjects::signedText()
{
    QFETCH(long long, n);
    QFETCH(QString, text);
    QCOMPARE(SignedText(n), text);
}

void TestHostObjects::journalForm()
{
    auto fake = std::make_shared<FakeHost>();
    Handle doc = fake->addDocument(QStringLiteral("Block.TRXMOD"), DocPart);
    fake->setActiveDocument(doc);
    Handle param = fake->addObject(host::ObjectKind::Parameter);
    fake->setReply(doc, host::Member::DocumentParameter, param);

    auto attached = AttachToHost(fake);
    QVERIFY(attached);
    QVERIFY(attached->doc.SelectByID(QStringLiteral("Boss \"1\""), QStringLiteral("BODYFEATURE"), 0,
                                     0, 0));
    auto p = attached->doc.Parameter(QStringLiteral("XValue@Sketch1"));
    QVERIFY(p);
    QVERIFY(p->setSystemValue(0.05));
    QVERIFY(attached->app.OpenDoc(QStringLiteral("C:\\a"), DocPart));

    const QStringList expected{
        QStringLiteral("CreateObject(\"Tralvex.Application\")"),
        QStringLiteral("Application.ActiveDoc"),
        QStringLiteral("Document#1.SelectByID(\"Boss \\\"1\\\"\", \"BODYFEATURE\", 0, 0, 0)"),
        QStringLiteral("Document#1.Parameter(\"XValue@Sketch1\")"),
        QStringLiteral("Parameter#1.SystemValue = 0.05"),
        QStringLiteral("Application.OpenDoc(\"C:\\\\a\", 1)"),
    };
    QCOMPARE(fake->journal(), expected);
    QCOMPARE(fake->propertyValue(param, host::Member::ParameterSystemValue),
             std::optional<Value>(0.05));
}

void TestHostObjects::wrongReplyKind()
{
    auto fake = std::make_shared<FakeHost>();
    Handle doc = fake->addDocument(QStringLiteral("A.TRXASM"), DocAssembly);
    fake->setReply(doc, host::Member::DocumentGetTitle, std::int32_t(7));
    HostDocument d(fake, doc);
    auto title = d.GetTitle();
    QVERIFY(!title);
    QCOMPARE(title.error().code, HostErrorCode::WrongReplyType);
    QCOMPARE(title.error().member, QStringLiteral("GetTitle"));
    QCOMPARE(title.error().object, QStringLiteral("Document#1"));
    QVERIFY(title.error().sentence.contains(QStringLiteral("GetTitle")));
}

void TestHostObjects::unknownMemberAndBadArguments()
{
    auto fake = std::make_shared<FakeHost>();
    Handle comp = fake->addComponent(QStringLiteral("x"));
    auto r = fake->invoke(Call{comp, Member::DocumentGetTitle, {}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::UnknownMember);
    r = fake->invoke(Call{comp, Member::ComponentName, {std::int32_t(1)}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::BadArguments);
    r = fake->invoke(
        Call{Handle(QByteArray("/Component/99")), Member::ComponentName, {}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::StaleObject);
}

void TestHostObjects::unreachableHost()
{
    auto fake = std::make_shared<FakeHost>();
    fake->setUnreachable(true);
    auto attached = AttachToHost(fake);
    QVERIFY(!attached);
    QCOMPARE(attached.error().code, HostErrorCode::NotRunning);
    QVERIFY(attached.error().sentence.startsWith(
        QStringLiteral("Tralvex is not running and could not be started")));
}

void TestHostObjects::emptyHandles()
{
    auto fake = std::make_shared<FakeHost>();
    auto attached = AttachToHost(fake);
    QVERIFY(attached);
    QVERIFY(attached->doc.isEmpty());
    QCOMPARE(Handle().displayName(), QStringLiteral("empty"));
    QCOMPARE(formatValue(HandleList{Handle(QByteArray("/Component/4")), Handle()}),
             QStringLiteral("[Component#4, empty]"));
    QCOMPARE(formatValue(DoubleList{0.1, 0.2}), QStringLiteral("[0.1, 0.2]"));
}

QTEST_GUILESS_MAIN(TestHostObjects)
#include "tst_hostobjects.moc"

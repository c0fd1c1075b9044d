// The sentences of host failures: the user's words in the text, the call and raw detail kept
// for the details.
#include "hostmessages.h"

#include <QTest>

using host::HostError;

// Qt Test runs each test slot once per row of the table its _data slot fills. The errors are built
// directly with HostError's factories, so no host or bus takes part, and the tests share nothing
// but the two constants below.
class TestHostMessages : public QObject
{
    Q_OBJECT

  private slots:
    void sentence_data();
    void sentence();
    void details_data();
    void details();
    void afterCount_data();
    void afterCount();
};

namespace {
// The clause that follows "while" in the sentence: it starts in lower case and has no full stop,
// because hostFailureMessage supplies the words around it.
const QString Reading = QStringLiteral("the bill of materials was being read");
// The path "/Component/17" and the member come out as "Component#17.GetChildren" in the details;
// the sentence must show neither.
const host::Call GetChildren = host::callOf(host::Handle(QByteArrayLiteral("/Component/17")),
                                            host::Member::ComponentGetChildren);
} // namespace

void TestHostMessages::sentence_data()
{
    QTest::addColumn<HostError>("error");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("text");

    // A finished phrase: the sentence puts it after a comma and before the full stop. The
    // not-running row passes it too, yet expects a text without it, since nothing was being read
    // by then.
    const QString after = QStringLiteral("after 45,745 components");
    QTest::newRow("gone-with-progress")
        << HostError::gone(GetChildren, QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
        << after
        << QStringLiteral("Tralvex stopped answering while the bill of materials was being read, "
                          "after 45,745 components.");
    // Without progress the full stop follows the activity directly, with no comma left over. The
    // error's detail is empty here as well.
    QTest::newRow("gone-without-progress")
        << HostError::gone(GetChildren, QString()) << QString()
        << QStringLiteral("Tralvex stopped answering while the bill of materials was being read.");
    QTest::newRow("timeout")
        << HostError::timeout(GetChildren) << after
        << QStringLiteral("Tralvex did not answer in time while the bill of materials was being "
                          "read, after 45,745 components.");
    // The daemon's text about a broken activation file stays out of the sentence.
    QTest::newRow("not-running")
        << HostError::notRunning(QStringLiteral("org.freedesktop.DBus.Error.Spawn.ExecFailed: "
                                                "Failed to execute program"))
        << after << QStringLiteral("Tralvex is not running and could not be started.");
    QTest::newRow("stale")
        << HostError::staleObject(GetChildren, QStringLiteral("no object")) << QString()
        << QStringLiteral("An item of the Tralvex model went away while the bill of materials "
                          "was being read.");
    // "raw-host-text" occurs in none of the expected sentences, so finding it in the text would
    // show that the detail leaked into it.
    QTest::newRow("unknown-member")
        << HostError::unknownMember(GetChildren, QStringLiteral("raw-host-text")) << QString()
        << QStringLiteral("Tralvex refused a request of this tool while the bill of materials "
                          "was being read.");
    QTest::newRow("wrong-reply")
        << HostError::wrongReplyType(GetChildren, QStringLiteral("raw-host-text")) << QString()
        << QStringLiteral("Tralvex gave an answer this tool does not understand while the bill "
                          "of materials was being read.");
    QTest::newRow("failed")
        << HostError::failed(GetChildren, QStringLiteral("raw-host-text")) << QString()
        << QStringLiteral("Tralvex reported an error while the bill of materials was being read.");
}

void TestHostMessages::sentence()
{
    QFETCH(HostError, error);
    QFETCH(QString, progress);
    QFETCH(QString, text);
    const toolkit::UserMessage m = toolkit::hostFailureMessage(error, Reading, progress);
    QCOMPARE(m.text, text);
    // No member name and no raw text in what the user reads first.
    QVERIFY(!m.text.contains(QLatin1String("GetChildren")));
    // The empty case has to be let through first: QString::contains() is true for an empty string,
    // so a row without detail would fail although nothing leaked.
    QVERIFY(error.detail.isEmpty() || !m.text.contains(error.detail));
}

// The four rows cover call and detail being present or absent. With both, the call line comes
// first and a line break parts them; a missing half leaves no blank line or empty "Call:" behind.
void TestHostMessages::details_data()
{
    QTest::addColumn<HostError>("error");
    QTest::addColumn<QString>("details");

    QTest::newRow("call-and-detail")
        << HostError::gone(GetChildren, QStringLiteral("org.freedesktop.DBus.Error.NoReply: "
                                                       "Remote peer disconnected"))
        << QStringLiteral("Call: Component#17.GetChildren\n"
                          "org.freedesktop.DBus.Error.NoReply: Remote peer disconnected");
    QTest::newRow("call-only") << HostError::timeout(GetChildren)
                               << QStringLiteral("Call: Component#17.GetChildren");
    QTest::newRow("detail-only") << HostError::notRunning(QStringLiteral("no session bus"))
                                 << QStringLiteral("no session bus");
    // QString's comparison treats null and empty as equal, so either passes here.
    QTest::newRow("nothing") << HostError::notRunning(QString()) << QString();
}

void TestHostMessages::details()
{
    QFETCH(HostError, error);
    QFETCH(QString, details);
    QCOMPARE(toolkit::hostFailureMessage(error, Reading).details, details);
}

void TestHostMessages::afterCount_data()
{
    // The values in the rows carry the LL suffix because Qt Test wants each value to have exactly
    // its column's type; a plain 1 would be an int.
    QTest::addColumn<long long>("count");
    QTest::addColumn<QString>("text");
    // The singular is for exactly one; zero below takes the plural.
    QTest::newRow("one") << 1LL << QStringLiteral("after 1 component");
    QTest::newRow("none") << 0LL << QStringLiteral("after 0 components");
    // 999 is the largest count without a separator; the two rows after it need one comma and two.
    // The commas are fixed in the expected text, so the grouping must not follow the machine's
    // locale.
    QTest::newRow("three-digits") << 999LL << QStringLiteral("after 999 components");
    QTest::newRow("thousands") << 45745LL << QStringLiteral("after 45,745 components");
    QTest::newRow("millions") << 1000000LL << QStringLiteral("after 1,000,000 components");
}

void TestHostMessages::afterCount()
{
    QFETCH(long long, count);
    QFETCH(QString, text);
    // The caller hands over both word forms and afterCount picks one, so it has no plural rule of
    // its own.
    QCOMPARE(toolkit::afterCount(count, QStringLiteral("component"), QStringLiteral("components")),
             text);
}

// No application object is made: these tests build strings and need no event loop.
QTEST_APPLESS_MAIN(TestHostMessages)
#include "tst_hostmessages.moc"

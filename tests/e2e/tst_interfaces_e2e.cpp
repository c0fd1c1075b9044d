// The published interface files against the hosts' live introspection: an object of each kind on
// tralvex-sim and on the tests' minimal host serves exactly the members the files list.
#include "testbus.h"

#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

#include <systemd/sd-bus.h>

namespace {

// Turns each published XML file and the matching live introspection into sorted text lines through
// the same parse(), so that checking the contract comes down to comparing string lists. Client
// walks over sd-bus from the application object to one object of each kind, each path it gets back
// serving as the target of a later call. Its calls share one error field that a later success does
// not clear, so a run of calls can be checked once at the end. Client connects in its constructor,
// which is why the test starts the bus and the host before making one.
constexpr const char *HostName = "Tralvex.Application";

// One interface element as comparable lines, one per member, sorted: "method OpenDoc(in s path,
// in n type, out o result)", "property SystemValue d readwrite [EmitsChangedSignal=false]". The
// annotations sd-bus adds for itself (org.freedesktop.systemd1.*) say nothing of the contract.
struct Introspection
{
    QMap<QString, QStringList> interfaces; // by name
    // Empty when the XML was well formed; on an error, interfaces still holds what was read up to
    // that point.
    QString error;
};

// One pass that carries the open interface, member and arguments. A line can be stored only at the
// member's end tag, because its arguments and annotations are nested inside it.
Introspection parse(const QByteArray &xml)
{
    Introspection out;
    QXmlStreamReader r(xml);
    QString interface;
    QString member;
    QStringList parts;
    // Shortens the standard property annotations: org.freedesktop.DBus.Property.EmitsChangedSignal
    // with value false becomes "[EmitsChangedSignal=false]". Names outside that prefix stay whole.
    auto annotation = [](const QXmlStreamAttributes &a) {
        QString name = a.value(QLatin1String("name")).toString();
        name.remove(QStringLiteral("org.freedesktop.DBus.Property."));
        return QStringLiteral("[%1=%2]").arg(name, a.value(QLatin1String("value")));
    };
    while (!r.atEnd()) {
        r.readNext();
        const QString name = r.name().toString();
        const QXmlStreamAttributes a = r.attributes();
        if (r.isStartElement()) {
            if (name == QLatin1String("interface")) {
                interface = a.value(QLatin1String("name")).toString();
                // The bare subscript inserts an empty list, so an interface without members still
                // shows up among the keys.
                out.interfaces[interface];
            } else if (name == QLatin1String("method") || name == QLatin1String("signal")) {
                member = name + u' ' + a.value(QLatin1String("name")).toString();
                // Without this, the previous member's arguments would run into this one's list.
                parts.clear();
            } else if (name == QLatin1String("property")) {
                member = QStringLiteral("property %1 %2 %3")
                             .arg(a.value(QLatin1String("name")), a.value(QLatin1String("type")),
                                  a.value(QLatin1String("access")));
                parts.clear();
            } else if (name == QLatin1String("arg")) {
                // D-Bus lets the direction be left out: a method's argument then counts as "in", a
                // signal's as "out". Filling in the default makes a file that spells it out equal
                // to one that does not. The test on member works because its text begins with the
                // element's name.
                const QString direction = a.hasAttribute(QLatin1String("direction"))
                                              ? a.value(QLatin1String("direction")).toString()
                                          : member.startsWith(QLatin1String("signal"))
                                              ? QStringLiteral("out")
                                              : QStringLiteral("in");
                parts << QStringLiteral("%1 %2 %3")
                             .arg(direction, a.value(QLatin1String("type")),
                                  a.value(QLatin1String("name")));
            } else if (name == QLatin1String("annotation")) {
                // The annotation goes onto the member's text before the argument list is added, so
                // an annotated method reads "method Name [key=value](in s path)". Annotations keep
                // their order in the XML, which therefore counts in the comparison.
                if (!a.value(QLatin1String("name"))
                         .startsWith(QLatin1String("org.freedesktop.systemd1.")))
                    member += u' ' + annotation(a);
            }
        } else if (r.isEndElement()) {
            // A self-closing element also yields an end token, so properties written that way are
            // stored here too. Methods and signals get their parentheses even without arguments.
            // Sorting at the interface's end makes the order of members irrelevant, while the
            // order of arguments still matters.
            if (name == QLatin1String("method") || name == QLatin1String("signal"))
                out.interfaces[interface]
                    << member + u'(' + parts.join(QStringLiteral(", ")) + u')';
            else if (name == QLatin1String("property"))
                out.interfaces[interface] << member;
            else if (name == QLatin1String("interface"))
                out.interfaces[interface].sort();
        }
    }
    // Malformed XML also ends the loop, since atEnd() is true after an error; only this check
    // tells the two endings apart.
    if (r.hasError())
        out.error = r.errorString();
    return out;
}

// A small blocking client of the test's own: the paths the hosts give, and their introspection.
class Client
{
  public:
    Client()
    {
        // A failed open leaves a null connection for ok() to report; the destructor's release
        // accepts null.
        if (sd_bus_open_user(&m_bus) < 0)
            m_bus = nullptr;
    }
    ~Client() { sd_bus_flush_close_unref(m_bus); }
    // The connection has one owner; a copy would release it a second time.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The object a property holds or a method yields (taking one text or nothing); "" with
    // error set when the call failed.
    QByteArray get(const QByteArray &path, const char *interface, const char *property)
    {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        // The "o" makes sd-bus reject a property of another type and leaves the reply positioned
        // at the path, so objectOf() can read it just like a method's result.
        const int r = sd_bus_get_property(m_bus, HostName, path.constData(), interface, property,
                                          &e, &reply, "o");
        return objectOf(r, reply, e, path, interface, property);
    }
    QByteArray call(const QByteArray &path, const char *interface, const char *member,
                    const char *text = nullptr)
    {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        // The signature has to match the arguments passed: "s" with a text, empty without one.
        const int r = text ? sd_bus_call_method(m_bus, HostName, path.constData(), interface,
                                                member, &e, &reply, "s", text)
                           : sd_bus_call_method(m_bus, HostName, path.constData(), interface,
                                                member, &e, &reply, "");
        return objectOf(r, reply, e, path, interface, member);
    }
    QByteArray introspect(const QByteArray &path)
    {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        const char *xml = nullptr;
        int r =
            sd_bus_call_method(m_bus, HostName, path.constData(),
                               "org.freedesktop.DBus.Introspectable", "Introspect", &e, &reply, "");
        if (r >= 0)
            r = sd_bus_message_read_basic(reply, 's', &xml);
        // The string belongs to the reply, so it is copied before the reply is released below.
        QByteArray out = r > 0 ? QByteArray(xml) : QByteArray();
        if (r < 0)
            error =
                QStringLiteral("Introspect on %1: %2")
                    .arg(QString::fromUtf8(path), QString::fromUtf8(e.message ? e.message : ""));
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        return out;
    }
    bool ok() const { return m_bus != nullptr; }
    QString error;

  private:
    // The shared end of get() and call(): it reads the path and releases both reply and e, whether
    // or not the call worked, so callers must not touch them afterwards.
    QByteArray objectOf(int r, sd_bus_message *reply, sd_bus_error &e, const QByteArray &path,
                        const char *interface, const char *member)
    {
        const char *result = nullptr;
        if (r >= 0)
            r = sd_bus_message_read_basic(reply, 'o', &result);
        const QByteArray out = r > 0 ? QByteArray(result) : QByteArray();
        // Zero means the reply held no value, which counts as a failure here. When the read fails
        // rather than the call, e has no message and the text ends after the colon.
        if (r <= 0)
            error =
                QStringLiteral("%1.%2 on %3: %4")
                    .arg(QLatin1String(interface), QLatin1String(member), QString::fromUtf8(path),
                         QString::fromUtf8(e.message ? e.message : ""));
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        return out;
    }
    sd_bus *m_bus = nullptr;
};

} // namespace

class TestInterfacesE2E : public QObject
{
    Q_OBJECT

  private slots:
    void liveIntrospectionMatchesFiles_data();
    void liveIntrospectionMatchesFiles();
};

void TestInterfacesE2E::liveIntrospectionMatchesFiles_data()
{
    QTest::addColumn<e2e::TestBus::Host>("host");
    // The interfaces of "Tralvex." each host serves beside the published ones, on any object.
    QTest::addColumn<QStringList>("extensions");
    QTest::newRow("tralvex-sim") << e2e::TestBus::Host::Sim << QStringList{"Tralvex.Connection"};
    QTest::newRow("minimal-host") << e2e::TestBus::Host::Minimal << QStringList{};
}

void TestInterfacesE2E::liveIntrospectionMatchesFiles()
{
    QFETCH(e2e::TestBus::Host, host);
    QFETCH(QStringList, extensions);

    e2e::TestBus bus;
    QVERIFY2(bus.start({.activation = false, .host = host}), qPrintable(bus.error()));
    QVERIFY2(bus.startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM")),
                            e2e::TestBus::sample(
                                QStringLiteral("visualbasic/parametric/Parametric.TRXMOD"))}),
             qPrintable(bus.error()));

    // One object of every kind, reached as a client reaches them; the part is active.
    Client client;
    QVERIFY(client.ok());
    // The keys are also the interface names without "Tralvex.", and so select the file to compare
    // in the loop below.
    QMap<QString, QByteArray> objects;
    objects["Application"] = "/Application";
    objects["Document"] = client.get("/Application", "Tralvex.Application", "ActiveDoc");
    objects["Selection"] = client.get(objects["Document"], "Tralvex.Document", "SelectionManager");
    objects["Feature"] = client.call(objects["Document"], "Tralvex.Document", "FirstFeature");
    objects["Parameter"] =
        client.call(objects["Document"], "Tralvex.Document", "Parameter", "XValue@Sketch1");
    // This comes after the part's objects were fetched, because ActiveDoc was read for the part
    // and activating the assembly changes the active document.
    const QByteArray assembly =
        client.call("/Application", "Tralvex.Application", "ActivateDoc", "Gearbox.TRXASM");
    objects["Configuration"] = client.call(assembly, "Tralvex.Document", "GetActiveConfiguration");
    objects["Component"] =
        client.call(objects["Configuration"], "Tralvex.Configuration", "GetRootComponent");
    // A failed step hands an empty path to the steps built on it, so the text may name a later
    // step than the one that failed first.
    QVERIFY2(client.error.isEmpty(), qPrintable(client.error));
    // Subscripting a misspelt key above would add an entry, which this count catches.
    QCOMPARE(objects.size(), 7);

    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QString interface = QStringLiteral("Tralvex.") + it.key();
        QFile file(e2e::TestBus::interfacesDir() + u'/' + interface + QStringLiteral(".xml"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const Introspection published = parse(file.readAll());
        QVERIFY2(published.error.isEmpty(), qPrintable(published.error));
        // A file must declare its own interface and no other.
        QCOMPARE(published.interfaces.keys(), QStringList{interface});

        // A path cannot be null in D-Bus, and "/" reads without error, so a host that gives it for
        // "no object" is caught only here.
        QVERIFY2(!it.value().isEmpty() && it.value() != "/", qPrintable(interface));
        const Introspection live = parse(client.introspect(it.value()));
        QVERIFY2(client.error.isEmpty(), qPrintable(client.error));
        QVERIFY2(live.error.isEmpty(), qPrintable(live.error));
        // Equality works both ways: a member missing on the host fails, and so does an extra one.
        // An interface the object lacks altogether compares as an empty list.
        QCOMPARE(live.interfaces.value(interface), published.interfaces.value(interface));
        // Of "Tralvex.", the object serves its kind's interface and the host's extensions alone.
        for (const QString &other : live.interfaces.keys())
            if (other.startsWith(QLatin1String("Tralvex.")) && other != interface)
                QVERIFY2(extensions.contains(other),
                         qPrintable(QStringLiteral("%1 also serves %2")
                                        .arg(QString::fromUtf8(it.value()), other)));
    }
    QVERIFY2(bus.stopClean(), qPrintable(bus.diagnostics()));
}

QTEST_MAIN(TestInterfacesE2E)
#include "tst_interfaces_e2e.moc"

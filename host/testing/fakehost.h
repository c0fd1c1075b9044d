// A recording fake host: answers from a small scripted model and journals every call in order.
#pragma once

#include "../transport.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace host::testing {

class FakeHost : public Transport
{
  public:
    using Handler = std::function<HostResult<Value>(const Call &)>;

    FakeHost();

    // --- the scripted model
    // A new object of that kind, "/Component/1", "/Component/2", ... in order of creation.
    Handle addObject(ObjectKind kind);
    // The fixed answer of a member; members without one answer the zero value of their result.
    void setReply(const Handle &object, Member member, Value reply);
    // An answer computed from the call, for members whose answer depends on earlier calls.
    void setHandler(const Handle &object, Member member, Handler handler);
    // Makes a member fail with that code.
    void setFailure(const Handle &object, Member member, HostErrorCode code);
    // Makes a member's calls wait as for a slow or stopped host: the waiting hook runs as the real
    // transports run it, at every 100 ms of the wait given (in the fake's time: nothing sleeps),
    // and then the call times out (Timeout), or with answers the call gets its usual answer. A
    // call that times out in an invokeAll() takes the calls after it in that list with it, as one
    // deadline covers them all. No wait (0) that answers makes the member answer at once again.
    enum class AfterWaiting { TimesOut, Answers };
    void setWaiting(const Handle &object, Member member, std::chrono::milliseconds wait,
                    AfterWaiting after = AfterWaiting::TimesOut);
    // Makes creating the application object fail (no host could be reached).
    void setUnreachable(bool unreachable) { m_unreachable = unreachable; }
    // The value last set on a property, or nullopt.
    std::optional<Value> propertyValue(const Handle &object, Member property) const;

    Handle application() const { return m_application; }

    // Shortcuts for the common objects. A component's name and children, in order.
    Handle addComponent(const QString &name, const HandleList &children = {});
    // An assembly document with that title whose active configuration holds the root.
    Handle addAssembly(const QString &title, const Handle &root);
    Handle addDocument(const QString &title, std::int32_t type);
    // Sets the application's ActiveDoc.
    void setActiveDocument(const Handle &doc);

    // --- the journal
    QStringList journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }
    // Journaling off for benchmarks on large models.
    void setJournaling(bool on) { m_journaling = on; }
    // How many invokeAll batches of more than one call were received.
    int batches() const { return m_batches; }

    // --- Transport
    HostResult<Handle> createObject(const QString &className) override;
    HostResult<Value> invoke(const Call &call) override;
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override;

  private:
    struct Object
    {
        ObjectKind kind;
        QHash<Member, Handler> handlers;
        QHash<Member, Value> properties;
        QHash<Member, std::pair<std::chrono::milliseconds, AfterWaiting>> waits;
    };
    // The object a handle names; fails the test run when it names none.
    Object &objectAt(const Handle &object);

    QHash<QByteArray, Object> m_objects;
    int m_counters[ObjectKindCount] = {};
    Handle m_application;
    QStringList m_journal;
    bool m_journaling = true;
    bool m_unreachable = false;
    int m_batches = 0;
    // Inside invokeAll(): set once a call of the list has timed out.
    bool m_inList = false;
    bool m_listTimedOut = false;
};

} // namespace host::testing

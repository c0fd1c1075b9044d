// What the tools' end-to-end tests share besides the bus: files read whole, golden files, the
// host's process, D-Bus transports of their own, and a transport that harms the host on cue.
#pragma once

#include "hostconnection.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

namespace e2e {

// A file's bytes, or a text naming it as missing.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing ") + path.toLocal8Bit() + '>';
    return f.readAll();
}

// Compares with the golden file dir/name; on a difference keeps what was produced beside the test
// program, as actual_<name>.
inline bool matchesGolden(const QByteArray &actual, const QString &dir, const QString &name)
{
    const QByteArray expected = readFile(dir + u'/' + name);
    if (actual == expected)
        return true;
    QFile kept(QCoreApplication::applicationDirPath() + QStringLiteral("/actual_") + name);
    if (kept.open(QIODevice::WriteOnly))
        kept.write(actual);
    qWarning("%s differs from the golden file; the output is kept in %s", qPrintable(name),
             qPrintable(kept.fileName()));
    return false;
}

inline bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

// A transport of the test's own: in frames on the host's direct socket where it offers one, or
// else (and always without frames) on the bus; with its own bound on each call where one is given.
inline std::shared_ptr<host::HostConnection> dbusTransport(bool frames,
                                                           std::chrono::milliseconds timeout = {})
{
    host::HostConnection::Options o;
    o.frames = frames;
    if (timeout.count() > 0)
        o.timeout = timeout;
    return host::connectToHost(o);
}

// Passes calls on to the host and, before the n-th call of one member, does something to the host
// (kills it, stops it). The waiting hook goes to the transport it passes calls to.
class FaultBefore : public host::Transport
{
  public:
    FaultBefore(std::shared_ptr<host::Transport> inner, host::Member member, int nth,
                std::function<void()> fault)
        : m_inner(std::move(inner)), m_member(member), m_nth(nth), m_fault(std::move(fault))
    {
    }
    void disarm() { m_nth = 0; }

    host::HostResult<host::Handle> createObject(const QString &className) override
    {
        return m_inner->createObject(className);
    }
    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        before(call);
        return m_inner->invoke(call);
    }
    std::vector<host::HostResult<host::Value>> invokeAll(std::span<const host::Call> calls) override
    {
        for (const host::Call &c : calls)
            before(c);
        return m_inner->invokeAll(calls);
    }
    void setWhileWaiting(WhileWaiting whileWaiting) override
    {
        m_inner->setWhileWaiting(std::move(whileWaiting));
    }

  private:
    void before(const host::Call &call)
    {
        if (call.member == m_member && m_nth > 0 && --m_nth == 0)
            m_fault();
    }
    std::shared_ptr<host::Transport> m_inner;
    host::Member m_member;
    int m_nth;
    std::function<void()> m_fault;
};

} // namespace e2e

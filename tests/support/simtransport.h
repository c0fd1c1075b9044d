// An in-process host::Transport over a SimHost: the typed wrappers talk to the model directly.
#pragma once

#include "members.h"
#include "simhost.h"
#include "transport.h"

namespace sim {

class SimTransport : public host::Transport
{
  public:
    // The host must outlive the transport.
    explicit SimTransport(SimHost &host) : m_host(host) {}

    host::HostResult<host::Handle> createObject(const QString &className) override
    {
        if (className !=
            QLatin1String(host::ApplicationClass.data(), qsizetype(host::ApplicationClass.size())))
            return host::HostError::notRunning(
                QStringLiteral("no application of class %1").arg(className));
        return host::Handle(
            QByteArray(host::ApplicationPath.data(), qsizetype(host::ApplicationPath.size())));
    }

    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        return m_host.invoke(call);
    }

  private:
    SimHost &m_host;
};

} // namespace sim

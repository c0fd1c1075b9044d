// Calls that travel together: one invokeAll() for all of them.
#include "together.h"

namespace host {

void Together::send()
{
    if (m_calls.empty() || !m_results.empty())
        return;
    m_results = m_transport->invokeAll(m_calls);
}

} // namespace host

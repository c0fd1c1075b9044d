// Calls that travel together, built with types: each call yields a future of the result the caller
// relies on, and a later call may take its object from an earlier call's future.
#pragma once

#include "hostobjects.h"

#include <type_traits>
#include <vector>

namespace host {

// The result of a call of a Together, to be read once the calls are sent. T is what the caller
// relies on: QString, std::int32_t, bool, HandleList, DoubleList, Done (the result ignored), or a
// wrapper such as HostFeature for a member that yields an object.
template <typename T> class Future
{
  public:
    Future() = default;

  private:
    friend class Together;
    explicit Future(std::size_t index) : m_index(index) {}
    std::size_t m_index = 0;
};

// Collects calls that need no answer in between and sends them with one invokeAll(): the host
// receives them in the order they were added. A call on the object an earlier call yields is sent
// only when that call yielded one; otherwise it fails as a call on the empty handle does.
//
//     Together t(transport);
//     auto next = t.call<HostFeature>(feature, Member::FeatureGetNextFeature);
//     auto name = t.call<QString>(next, Member::FeatureName);
//     t.send();
//     HostResult<QString> n = t.result(name);
class Together
{
  public:
    explicit Together(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}

    // A call on an object held.
    template <typename T>
    Future<T> call(const HostObject &on, Member member, QList<Value> args = {})
    {
        m_calls.push_back(callOf(on.handle(), member, std::move(args)));
        return Future<T>(m_calls.size() - 1);
    }
    // A call on the object an earlier call of this Together yields.
    template <typename T, typename W>
    Future<T> call(const Future<W> &on, Member member, QList<Value> args = {})
    {
        static_assert(std::is_base_of_v<HostObject, W>, "calls are made on objects only");
        Call c = callOf(Handle(), member, std::move(args));
        c.objectFrom = on.m_index;
        m_calls.push_back(std::move(c));
        return Future<T>(m_calls.size() - 1);
    }

    // Sends the calls added so far, once.
    void send();

    // A call's result, checked for what the caller relies on: a result of another kind is a
    // WrongReplyType error. Read only after send().
    template <typename T> HostResult<T> result(const Future<T> &f) const
    {
        const Call &c = m_calls.at(f.m_index);
        const HostResult<Value> &r = m_results.at(f.m_index);
        if constexpr (std::is_same_v<T, QString>)
            return asText(c, r);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            return asInteger(c, r);
        else if constexpr (std::is_same_v<T, bool>)
            return asBool(c, r);
        else if constexpr (std::is_same_v<T, HandleList>)
            return asHandles(c, r);
        else if constexpr (std::is_same_v<T, DoubleList>)
            return asDoubles(c, r);
        else if constexpr (std::is_same_v<T, Done>)
            return r ? HostResult<Done>(Done{}) : HostResult<Done>(r.error());
        else {
            static_assert(std::is_base_of_v<HostObject, T>, "no reading of results of this type");
            auto h = asHandle(c, r);
            if (!h)
                return h.error();
            return T(m_transport, std::move(h).value());
        }
    }

  private:
    std::shared_ptr<Transport> m_transport;
    std::vector<Call> m_calls;
    std::vector<HostResult<Value>> m_results;
};

} // namespace host

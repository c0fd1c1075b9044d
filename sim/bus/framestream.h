// The host's end of the frames, without a socket: the greeting, the request frames read from what
// a client sent, and each request's calls answered by a SimHost.
#pragma once

#include "frames.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

class SimHost;

// The reply payload of one request payload, its calls run in order on host; false for an
// unreadable request, of which no call runs. The reply takes at most budget bytes, or what one
// short error per call takes when that is more (never more than the request): the answer that
// would take it past gives way to an error saying why, and every later call is not run but
// answered Failed with the fixed detail "reply full".
bool answerRequest(SimHost &host, host::frames::Reader &request, host::frames::Writer &reply,
                   std::size_t budget);

// One client's bytes in, the host's bytes out: first the greeting (the highest version both speak,
// or a refusal with its reason), then one reply frame under each request frame's serial.
class FrameStream
{
  public:
    // Writes the reply payload of one request payload; false for an unreadable request.
    using Answer = std::function<bool(host::frames::Reader &, host::frames::Writer &)>;
    // stop() tells it to leave the requests not yet answered unread.
    FrameStream(Answer answer, std::function<bool()> stop)
        : m_answer(std::move(answer)), m_stop(std::move(stop))
    {
    }

    // Answers what in holds whole, into out, and drops it from in. False when the client broke
    // the framing or spoke no version this host speaks: the connection ends once out is sent.
    bool answer(QByteArray &in, host::frames::Writer &out);
    bool greeted() const { return m_greeted; }
    // Request frames answered so far.
    std::uint64_t framesAnswered() const { return m_answered; }

  private:
    Answer m_answer;
    std::function<bool()> m_stop;
    bool m_greeted = false;
    std::uint64_t m_answered = 0;
};

} // namespace sim

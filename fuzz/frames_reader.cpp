// libFuzzer target: the readers of the frames. The input is read as a client's greeting, as a
// host's, as a request payload and as a reply payload. No read goes past the input, and what
// reads is written back to the very bytes it came from.
#include "frames.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

namespace frames = host::frames;

// The view borrows the array's bytes, so the array must stay alive and unchanged while the view is
// compared.
std::string_view viewOf(const QByteArray &b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

// Both sides are printed as hex because the bytes are rarely text. Checks that have written
// nothing pass an empty array, and the last line is then blank. The abort is what makes libFuzzer
// record the input as a failure.
[[noreturn]] void fail(const char *what, std::string_view read, const QByteArray &written)
{
    std::fprintf(stderr, "%s\nread:    %s\nwritten: %s\n", what,
                 QByteArray(read.data(), qsizetype(read.size())).toHex(' ').constData(),
                 written.toHex(' ').constData());
    std::abort();
}

void readGreetings(std::string_view in)
{
    frames::VersionRange range;
    std::size_t used = 0;
    // A greeting may be followed by other bytes, so only the first `used` bytes are compared. The
    // test of `used` against the size comes first because substr would quietly shorten a count
    // that runs past the input.
    if (frames::readClientGreeting(in, range, used) == frames::Greeting::Read) {
        const QByteArray again = frames::clientGreeting(range);
        if (used > in.size() || viewOf(again) != in.substr(0, used))
            fail("a client's greeting does not write back", in.substr(0, used), again);
    }
    frames::HostGreeting answer;
    used = 0;
    if (frames::readHostGreeting(in, answer, used) == frames::Greeting::Read) {
        // Version 0 marks a refusal, which carries a reason instead, so the answer has to be
        // written back by the matching writer.
        const QByteArray again = answer.version ? frames::acceptGreeting(answer.version)
                                                : frames::refuseGreeting(answer.reason);
        if (used > in.size() || viewOf(again) != in.substr(0, used))
            fail("a host's greeting does not write back", in.substr(0, used), again);
    }
}

void readRequest(std::string_view in)
{
    frames::Reader r(in.data(), in.size());
    std::vector<frames::FrameCall> calls;
    if (!frames::readRequest(r, calls))
        return;
    // A call may take its object from the result of a call before it in the same request: call 2
    // may name 0 or 1, and call 0 may name none.
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].objectFrom && *calls[i].objectFrom >= i)
            fail("a call takes its object from no earlier call", in, {});
    frames::Writer w;
    frames::writeRequest(w, 0, calls);
    // writeRequest puts a frame header before the payload, while the input here is a bare payload,
    // so the header is cut off before comparing. The whole input must match, so bytes left over
    // after the calls would fail too.
    const QByteArray payload = w.data().mid(qsizetype(frames::HeaderSize));
    if (viewOf(payload) != in)
        fail("a request does not write back to its bytes", in, payload);
}

void readReply(std::string_view in)
{
    // The count the reply gives is the count the client would have sent.
    frames::Reader peek(in.data(), in.size());
    // The count is taken with a reader of its own, so that readReply below still starts at the
    // first byte and meets the count itself.
    const std::uint32_t count = peek.getU32();
    if (!peek.ok())
        return;
    frames::Reader r(in.data(), in.size());
    std::vector<frames::FrameResult> results;
    if (!frames::readReply(r, count, results))
        return;
    frames::Writer w;
    frames::beginReply(w, count);
    for (const frames::FrameResult &result : results) {
        if (result.error)
            frames::appendError(w, *result.error, result.detail);
        else
            frames::appendResult(w, result.value);
    }
    // A reply is built without a frame header, so nothing is cut off here, unlike for a request.
    if (viewOf(w.data()) != in)
        fail("a reply does not write back to its bytes", in, w.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    readGreetings(in);
    readRequest(in);
    readReply(in);
    // Fewer bytes than a header may give none, but from HeaderSize bytes on there must be one,
    // whatever the bytes are.
    if (const auto header = frames::peekHeader(in.data(), size);
        !header && size >= frames::HeaderSize)
        fail("a whole header does not read", in, {});
    return 0;
}

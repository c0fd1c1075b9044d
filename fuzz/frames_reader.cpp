// libFuzzer target: the readers of the direct socket's frames. The input is read as calls of a
// request, one after another, and then as results of a reply, each until one does not read. No
// read goes past the input; a call whose every argument reads, and a result whose value and
// message read, are written back to the very bytes they came from.
#include "frames.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

namespace frames = host::frames;

std::string_view viewOf(const QByteArray &b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

[[noreturn]] void fail(const char *what, std::string_view read, const QByteArray &written)
{
    std::fprintf(stderr, "%s\nread:    %s\nwritten: %s\n", what,
                 QByteArray(read.data(), qsizetype(read.size())).toHex(' ').constData(),
                 written.toHex(' ').constData());
    std::abort();
}

void readCalls(const char *data, std::size_t size)
{
    frames::Reader r(data, size);
    host::dbus::BatchCall call;
    while (!r.atEnd()) {
        const std::size_t at = size - r.bytesLeft();
        if (!frames::readCall(r, call))
            return;
        const std::size_t end = size - r.bytesLeft();
        if (end <= at)
            fail("a call read nothing", {}, {});
        if (call.args.size() != call.types.size())
            fail("arguments and types differ in number", {}, {});

        frames::Writer w;
        w.putBytes(viewOf(call.path));
        if (call.objectFrom) { // the object of an earlier call: its index and kind
            if (!call.path.isEmpty())
                fail("a call has both a path and an earlier call's object", {}, {});
            w.putU32(*call.objectFrom);
            w.putBytes(call.objectKind);
        } else if (!call.objectKind.empty()) {
            fail("a call on a path has an object kind", {}, {});
        }
        w.putBytes(call.member);
        w.putU8(call.kind);
        w.putU32(std::uint32_t(call.args.size()));
        bool everyArgumentRead = true;
        for (qsizetype i = 0; i < call.args.size(); ++i) {
            const std::string &type = call.types[i];
            if (type.empty()) { // marked: it did not read as its type
                if (!std::holds_alternative<host::Empty>(call.args[i]))
                    fail("a marked argument holds a value", {}, {});
                everyArgumentRead = false;
                break;
            }
            w.putBytes(type);
            if (!w.putValue(type, call.args[i]))
                fail("an argument that read does not write as its type", {}, w.data());
        }
        const std::string_view read(data + at, end - at);
        if (everyArgumentRead && viewOf(w.data()) != read)
            fail("a call does not write back to its bytes", read, w.data());
    }
}

void readResults(const char *data, std::size_t size)
{
    frames::Reader r(data, size);
    host::dbus::BatchResult result;
    while (!r.atEnd()) {
        const std::size_t at = size - r.bytesLeft();
        if (!frames::readResult(r, result))
            return;
        const std::size_t end = size - r.bytesLeft();
        if (!result.valueRead) {
            if (!std::holds_alternative<host::Empty>(result.value))
                fail("a value that did not read is not Empty", {}, {});
            continue;
        }
        const QByteArray message = result.message.toUtf8();
        const std::string_view read(data + at, end - at);
        // A message that is not UTF-8 reads with replacements: it does not write back.
        frames::Reader again(read.data(), read.size());
        again.getBytes();
        if (again.getBytes() != viewOf(message))
            continue;
        frames::Writer w;
        w.putBytes(result.errorName);
        w.putBytes(viewOf(message));
        if (result.type.empty()) {
            w.putU8(0);
        } else {
            w.putU8(1);
            w.putBytes(result.type);
            if (!w.putValue(result.type, result.value))
                fail("a value that read does not write as its type", read, w.data());
        }
        if (viewOf(w.data()) != read)
            fail("a result does not write back to its bytes", read, w.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    readCalls(bytes, size);
    readResults(bytes, size);
    // The frame header the host looks at first.
    if (const auto header = frames::peekHeader(bytes, size); !header && size >= frames::HeaderSize)
        fail("a whole header does not read", std::string_view(bytes, size), {});
    return 0;
}

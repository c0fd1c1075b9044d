// Calls that travel together over the host's direct socket in frames of the host's own, without
// the D-Bus framing: one write and, as a rule, one read on each side per round trip.
//
// A client opens the socket, writes Greeting and FramesVersion (a 32-bit number), and from then
// on sends request frames and reads reply frames, in order. A frame is its payload's size and a
// serial (two 32-bit numbers), then the payload. All numbers are little-endian.
//
// The payload of a request holds the same calls as the D-Bus batch (dbusvalue.h): a count, then
// per call its object path, its member's name, its CallKind and its arguments, each with its
// D-Bus type ("s", "ao", ...) and the size of its value. An empty object path stands for the handle
// an earlier call of the request yields (Call::objectFrom): the index of that call and the kind of
// object the member belongs to follow it. Such a call runs only when that call yielded an object
// of that kind; otherwise it is answered as the client answers a call on the empty handle or on
// an object of another kind, StaleObject or UnknownMember, and the host does not journal it. The
// reply, under the request's serial, holds per call an error name and message ("" and "" on
// success) and none or one value with its type. The host runs the calls in order, each as if it had
// arrived alone.
//
// The host announces the frames with the property "Frames" of the batch interface, FramesVersion.
// It then takes them on its direct socket, when it has one, and on the bus in the method
// "InvokeFrames" of the batch interface: a request's payload as an array of bytes in, the reply's
// payload out. A payload travels there as the opaque bytes it is: the bus neither parses nor checks
// what is inside, and each end packs it in one piece.
#pragma once

#include "dbusvalue.h"
#include "hostvalue.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace host::frames {

// What a client writes first. D-Bus clients begin with a NUL byte, so the first byte tells the
// two apart on one socket.
inline constexpr std::string_view Greeting = "TVXFRAME";
inline constexpr std::uint32_t FramesVersion = 1;
inline constexpr const char *FramesProperty = "Frames";
inline constexpr const char *FramesMethod = "InvokeFrames";
// The header of every frame: payload size and serial.
inline constexpr std::size_t HeaderSize = 8;
// The largest payload either side takes; a larger one ends the connection. The same as the
// largest D-Bus message.
inline constexpr std::size_t MaxPayload = std::size_t(128) << 20;

// Appends to a frame under construction.
class Writer
{
  public:
    // Starts a frame: the header, filled in by endFrame().
    void beginFrame(std::uint32_t serial);
    void endFrame();

    void putU8(std::uint8_t v) { m_out.append(char(v)); }
    void putU32(std::uint32_t v);
    void putBytes(std::string_view bytes); // size, then the bytes
    // A value of a single complete D-Bus type, by the rules of the D-Bus batch: Empty stands for
    // the zero value, a 16-bit integer may go as a 32-bit one. False, appending nothing, for a
    // value of another kind.
    bool putValue(std::string_view type, const Value &value);

    const QByteArray &data() const { return m_out; }
    // Empties it, keeping the memory for the next frames.
    void clear() { m_out.resize(0); }
    void truncate(qsizetype size) { m_out.truncate(size); }
    // Overwrites the 32-bit number put at that offset.
    void patchU32(qsizetype at, std::uint32_t v);
    qsizetype size() const { return m_out.size(); }

  private:
    QByteArray m_out;
    qsizetype m_frameStart = -1;
};

// Reads a payload. Every read past the end, or of a malformed item, leaves ok() false and
// yields zeros from then on.
class Reader
{
  public:
    Reader(const char *data, std::size_t size) : m_p(data), m_end(data + size) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_p == m_end; }
    std::size_t bytesLeft() const { return std::size_t(m_end - m_p); }
    std::uint8_t getU8();
    std::uint32_t getU32();
    std::string_view getBytes();
    // A value of that type; false for a type no member uses or a malformed value.
    bool getValue(std::string_view type, std::string_view bytes, Value &out);

  private:
    bool need(std::size_t n);

    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

// The header of the frame at the start of data: (payload size, serial), or nullopt while fewer
// than HeaderSize bytes are there.
struct FrameHeader
{
    std::uint32_t size = 0;
    std::uint32_t serial = 0;
};
std::optional<FrameHeader> peekHeader(const char *data, std::size_t size);

// --- the client's side

// Appends one call of a request: the arguments by the member's types. With objectFrom, the
// object is the handle that call of the request yields, not call.object.
bool appendCall(Writer &w, const Call &call, std::optional<std::uint32_t> objectFrom = {});

// One result of a reply. False when the reply ends or is malformed before the result's end: the
// rest is unreadable then.
bool readResult(Reader &r, dbus::BatchResult &out);

// --- the host's side

// Reads one call of a request; an argument of a type no member takes, or a text that is not
// UTF-8, reads as Empty under the type "", so the member check refuses the call.
bool readCall(Reader &r, dbus::BatchCall &out);
// Appends one result: the value with its type (none for an empty type), or an error.
bool appendResult(Writer &w, std::string_view type, const Value &value);
void appendError(Writer &w, std::string_view name, const QString &message);

} // namespace host::frames

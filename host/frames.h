// The frames of the host's direct socket, version 1: greeting, calls, results. docs/frames.md
// describes the bytes; this is the one place that writes and reads them, for both ends.
//
// The client writes the greeting (Magic, then the lowest and highest version it speaks, each a
// 16-bit number) and the host answers Magic and the version chosen, the highest both speak. When
// they share none, the host answers version 0 and a reason, and closes. Then the client sends
// request frames and reads reply frames, in order. A frame is its payload's size and a serial
// (two 32-bit numbers), then the payload. All numbers are little-endian.
//
// A request holds calls: per call its object (a handle, or the handle an earlier call of the same
// request yields), the kind and name of its member, its CallKind and its arguments. A value is a
// ValueKind tag and the value. A reply, under the request's serial, holds one result per call: a
// value, or a HostErrorCode and a detail text. The host runs the calls in order, each as if it had
// arrived alone.
#pragma once

#include "hostvalue.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::frames {

// How a host declares its socket: on "/Application", the read-only properties of this interface.
inline constexpr const char *ConnectionInterface = "Tralvex.Connection";
// "s": "unix:path=..." of the socket, "" when it offers none.
inline constexpr const char *AddressProperty = "Address";
// "(uu)": the lowest and the highest frame version the host speaks.
inline constexpr const char *FrameVersionsProperty = "FrameVersions";

// What both greetings begin with.
inline constexpr std::string_view Magic = "TVXFRAME";
// The versions this build speaks.
inline constexpr std::uint16_t LowestVersion = 1;
inline constexpr std::uint16_t HighestVersion = 1;
// The client's greeting: Magic and two 16-bit numbers.
inline constexpr std::size_t ClientGreetingSize = Magic.size() + 4;
// The host's greeting: Magic and a 16-bit number; a refusal adds its reason's size and text.
inline constexpr std::size_t HostGreetingSize = Magic.size() + 2;
// The longest reason a refusal carries.
inline constexpr std::size_t MaxReason = 4096;
// The header of every frame: payload size and serial.
inline constexpr std::size_t HeaderSize = 8;
// The largest payload either side takes; a larger one ends the connection.
inline constexpr std::size_t MaxPayload = std::size_t(128) << 20;

// --- greeting

struct VersionRange
{
    std::uint16_t lowest = LowestVersion;
    std::uint16_t highest = HighestVersion;
    friend bool operator==(const VersionRange &, const VersionRange &) = default;
};

// The highest version both ranges hold, or nullopt when they share none.
std::optional<std::uint16_t> commonVersion(VersionRange a, VersionRange b);

// How far a greeting has come in: more bytes are needed, it has read, or it is not one.
enum class Greeting { Incomplete, Read, Malformed };

// The client's greeting for the versions it speaks.
QByteArray clientGreeting(VersionRange speaks = {});
// The host reads the client's greeting from what has arrived; used: the bytes it took. A range
// with 0 in it, or the wrong way round, is malformed.
Greeting readClientGreeting(std::string_view in, VersionRange &out, std::size_t &used);
// The host's answers: the version both speak, or a refusal with its reason (cut to MaxReason
// bytes of UTF-8).
QByteArray acceptGreeting(std::uint16_t version);
QByteArray refuseGreeting(const QString &reason);

// What the host answered: a version, or 0 and the reason it refused.
struct HostGreeting
{
    std::uint16_t version = 0;
    QString reason;
};
Greeting readHostGreeting(std::string_view in, HostGreeting &out, std::size_t &used);

// --- frames

// Appends to a frame under construction.
class Writer
{
  public:
    // Starts a frame: the header, filled in by endFrame().
    void beginFrame(std::uint32_t serial);
    void endFrame();

    void putU8(std::uint8_t v) { m_out.append(char(v)); }
    void putU16(std::uint16_t v);
    void putU32(std::uint32_t v);
    void putBytes(std::string_view bytes); // 32-bit size, then the bytes
    // Bytes as they are: a greeting.
    void putRaw(const QByteArray &bytes) { m_out.append(bytes); }
    // A value: its tag, then the value.
    void putValue(const Value &value);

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
    std::uint16_t getU16();
    std::uint32_t getU32();
    std::string_view getBytes();
    // A value: a known tag and a well-formed value (strict UTF-8 text, object paths as D-Bus
    // allows them). Anything else fails the reader.
    Value getValue();

  private:
    bool need(std::size_t n);
    void fail() { m_ok = false; }

    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

// The header of the frame at the start of data, or nullopt while fewer than HeaderSize bytes are
// there.
struct FrameHeader
{
    std::uint32_t size = 0;
    std::uint32_t serial = 0;
};
std::optional<FrameHeader> peekHeader(const char *data, std::size_t size);

// The tag byte of each ValueKind, and the byte of each HostErrorCode, as they go in frames.
std::uint8_t tagOf(ValueKind kind);
std::optional<ValueKind> kindOfTag(std::uint8_t tag);
std::uint8_t codeByte(HostErrorCode code);
std::optional<HostErrorCode> codeOfByte(std::uint8_t byte);

// One call as it goes in a request.
struct FrameCall
{
    // The object: a handle the client holds, or, when set, the handle the call at that index of
    // the same request yields (an earlier one).
    Handle object;
    std::optional<std::uint32_t> objectFrom = std::nullopt;
    // The member: the kind of object it belongs to ("Document") and its name ("SelectByID").
    std::string kind;
    std::string member;
    CallKind callKind = CallKind::Method;
    QList<Value> args;

    friend bool operator==(const FrameCall &, const FrameCall &) = default;
};
// A call of the member table as it goes, on its object or on the one an earlier call yields.
FrameCall frameCallOf(const Call &call, std::optional<std::uint32_t> objectFrom = std::nullopt);
// The member a call names, or nullptr when the table has none of that kind and name.
const MemberInfo *memberOf(const FrameCall &call);

// One result as it goes in a reply: a value, or an error's code and detail.
struct FrameResult
{
    std::optional<HostErrorCode> error;
    Value value;
    QString detail;

    friend bool operator==(const FrameResult &, const FrameResult &) = default;
};

// --- the client's side

// A whole request frame of those calls under that serial.
void writeRequest(Writer &w, std::uint32_t serial, std::span<const FrameCall> calls);
// The results of a reply payload; false when it does not hold exactly `count` readable results.
bool readReply(Reader &r, std::size_t count, std::vector<FrameResult> &out);

// --- the host's side

// The calls of a request payload; false when it does not read whole, or a call takes its object
// from a call that is not earlier than itself.
bool readRequest(Reader &r, std::vector<FrameCall> &out);
// A reply payload: the count of results, then each result in order.
void beginReply(Writer &w, std::uint32_t count);
void appendResult(Writer &w, const Value &value);
void appendError(Writer &w, HostErrorCode code, const QString &detail);

// Single items, for tests and the fuzz target.
bool readCall(Reader &r, FrameCall &out);
void appendCall(Writer &w, const FrameCall &call);
bool readResult(Reader &r, FrameResult &out);

} // namespace host::frames

// Packing host values into sd-bus messages and back, by the member table's signatures.
#include "dbusvalue.h"

#include "signature.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace host::dbus {

// The NUL is appended after each name, the last one too, so {"a", "bc"} gives the five bytes a,
// NUL, b, c, NUL, and an empty list gives an empty string. The result is returned by value: the
// caller has to keep it alive as long as a vtable points into it.
std::string packedNames(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &name : names) {
        out += name;
        out.push_back('\0');
    }
    return out;
}

std::string packedArgumentNames(const MemberInfo &member)
{
    return packedNames(argumentNames(member));
}

std::string interfaceOf(std::string_view kind)
{
    std::string out = "Tralvex.";
    out += kind;
    return out;
}

namespace {
struct ErrorName
{
    HostErrorCode code;
    std::string_view name;
};

// Read in both directions: errorNameOf() looks up by code, codeOfErrorName() by the name after the
// prefix. Each code therefore stands here once.
constexpr std::array HostErrorNames{
    ErrorName{HostErrorCode::NotRunning, "NotRunning"},
    ErrorName{HostErrorCode::UnknownMember, "UnknownMember"},
    ErrorName{HostErrorCode::BadArguments, "BadArguments"},
    ErrorName{HostErrorCode::WrongReplyType, "WrongReplyType"},
    ErrorName{HostErrorCode::StaleObject, "StaleObject"},
    ErrorName{HostErrorCode::HostGone, "HostGone"},
    ErrorName{HostErrorCode::Timeout, "Timeout"},
    ErrorName{HostErrorCode::Failed, "Failed"},
};

// The closing dot belongs to the prefix, so removing it leaves the bare name that HostErrorNames
// holds.
constexpr std::string_view HostErrorPrefix = "Tralvex.Error.";

// The bus's and sd-bus's own error names, as a client of the host meets them.
constexpr std::array StandardErrorNames{
    ErrorName{HostErrorCode::UnknownMember, SD_BUS_ERROR_UNKNOWN_METHOD},
    ErrorName{HostErrorCode::UnknownMember, SD_BUS_ERROR_UNKNOWN_PROPERTY},
    ErrorName{HostErrorCode::UnknownMember, SD_BUS_ERROR_UNKNOWN_INTERFACE},
    ErrorName{HostErrorCode::UnknownMember, SD_BUS_ERROR_PROPERTY_READ_ONLY},
    ErrorName{HostErrorCode::BadArguments, SD_BUS_ERROR_INVALID_ARGS},
    ErrorName{HostErrorCode::BadArguments, SD_BUS_ERROR_INVALID_SIGNATURE},
    ErrorName{HostErrorCode::StaleObject, SD_BUS_ERROR_UNKNOWN_OBJECT},
    ErrorName{HostErrorCode::HostGone, SD_BUS_ERROR_NO_REPLY},
    ErrorName{HostErrorCode::HostGone, SD_BUS_ERROR_DISCONNECTED},
    ErrorName{HostErrorCode::HostGone, SD_BUS_ERROR_SERVICE_UNKNOWN},
    ErrorName{HostErrorCode::HostGone, SD_BUS_ERROR_NAME_HAS_NO_OWNER},
    ErrorName{HostErrorCode::Timeout, SD_BUS_ERROR_TIMEOUT},
    ErrorName{HostErrorCode::Timeout, "org.freedesktop.DBus.Error.TimedOut"},
};
} // namespace

std::string errorNameOf(HostErrorCode code)
{
    for (const ErrorName &e : HostErrorNames)
        if (e.code == code)
            return std::string(HostErrorPrefix) + std::string(e.name);
    // Reached for a code the table lacks; the peer still gets a name that codeOfErrorName() reads
    // as Failed.
    return std::string(HostErrorPrefix) + "Failed";
}

std::optional<HostErrorCode> codeOfErrorName(std::string_view name)
{
    // The host's own names are settled within this branch. An unlisted one, say
    // "Tralvex.Error.Other", still came from the host, so it gives Failed rather than nullopt.
    if (name.starts_with(HostErrorPrefix)) {
        name.remove_prefix(HostErrorPrefix.size());
        for (const ErrorName &e : HostErrorNames)
            if (e.name == name)
                return e.code;
        return HostErrorCode::Failed;
    }
    // Several standard names share one code, so this table serves for reading alone; errorNameOf()
    // does not answer with these names.
    for (const ErrorName &e : StandardErrorNames)
        if (e.name == name)
            return e.code;
    return std::nullopt;
}

// Takes either sign: sd-bus returns -errno, strerror() wants the positive number, so -EPIPE and
// EPIPE give the same text.
QString errnoText(int negativeErrno)
{
    return QString::fromLocal8Bit(
        std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno));
}

// The type picks the case, and the value must then hold the matching alternative. On a mismatch
// the case breaks out to the -EINVAL at the end, before anything is appended.
int appendValue(sd_bus_message *m, std::string_view type, const Value &value)
{
    const auto kind = kindOfSignature(type);
    if (!kind)
        return -EINVAL;
    // The zero value of the type stands in for "nothing" (an object member that yields no object).
    const Value &v = std::holds_alternative<Empty>(value) ? zeroValue(*kind) : value;

    switch (*kind) {
    case ValueKind::Bool:
        if (const bool *b = std::get_if<bool>(&v)) {
            // sd-bus reads a 'b' through a pointer to int, so the one-byte bool must be widened
            // first.
            int i = *b ? 1 : 0;
            return sd_bus_message_append_basic(m, 'b', &i);
        }
        break;
    case ValueKind::Int16:
        if (const auto *i = std::get_if<std::int16_t>(&v))
            return sd_bus_message_append_basic(m, 'n', i);
        break;
    case ValueKind::Int32:
        if (const auto *i = std::get_if<std::int32_t>(&v))
            return sd_bus_message_append_basic(m, 'i', i);
        // Widening goes one way: a 16-bit value fits a type "i", but a 32-bit value offered for
        // "n" ends in -EINVAL, since it might not fit.
        if (const auto *s = std::get_if<std::int16_t>(&v)) {
            std::int32_t i = *s;
            return sd_bus_message_append_basic(m, 'i', &i);
        }
        break;
    case ValueKind::Double:
        if (const double *d = std::get_if<double>(&v))
            return sd_bus_message_append_basic(m, 'd', d);
        break;
    case ValueKind::Text:
        if (const QString *s = std::get_if<QString>(&v)) {
            // Named so that the bytes live through the append, which copies them into the message.
            const QByteArray utf8 = s->toUtf8();
            return sd_bus_message_append_basic(m, 's', utf8.constData());
        }
        break;
    case ValueKind::Handle:
        if (const Handle *h = std::get_if<Handle>(&v))
            return sd_bus_message_append_basic(m, 'o', h->path().constData());
        break;
    case ValueKind::HandleArray:
        if (const HandleList *l = std::get_if<HandleList>(&v)) {
            // r carries the first failure out of the loop. The array is then left open, so the
            // caller must give up the message. An empty list skips the loop and still goes out as
            // an array of no elements.
            int r = sd_bus_message_open_container(m, 'a', "o");
            for (qsizetype i = 0; r >= 0 && i < l->size(); ++i)
                r = sd_bus_message_append_basic(m, 'o', l->at(i).path().constData());
            if (r < 0)
                return r;
            return sd_bus_message_close_container(m);
        }
        break;
    case ValueKind::DoubleArray:
        // The size is in bytes, not elements: three doubles are passed as 24.
        if (const DoubleList *l = std::get_if<DoubleList>(&v))
            return sd_bus_message_append_array(m, 'd', l->constData(),
                                               std::size_t(l->size()) * sizeof(double));
        break;
    case ValueKind::Empty:
        break;
    }
    return -EINVAL;
}

int appendValues(sd_bus_message *m, std::string_view signature, const QList<Value> &values)
{
    const auto types = splitSignature(signature);
    // Counts are compared before the first append, so a wrong number of arguments leaves the
    // message untouched. A value of the wrong kind is found later, with those before it already
    // appended.
    if (types.size() != values.size())
        return -EINVAL;
    for (qsizetype i = 0; i < types.size(); ++i)
        if (int r = appendValue(m, types[i], values[i]); r < 0)
            return r;
    return 0;
}

// Success is a positive result. The basic cases assign out even when the read fails, so out means
// something only after the result was checked.
int readValue(sd_bus_message *m, std::string_view type, Value &out)
{
    const auto kind = kindOfSignature(type);
    if (!kind)
        return -EINVAL;
    // Stands as the result for the Empty kind, which has no bytes to read.
    int r = -EINVAL;
    switch (*kind) {
    case ValueKind::Bool: {
        // As in appendValue(), sd-bus handles a 'b' as an int; a bool here would be overrun.
        int b = 0;
        r = sd_bus_message_read_basic(m, 'b', &b);
        out = b != 0;
        break;
    }
    case ValueKind::Int16: {
        std::int16_t i = 0;
        r = sd_bus_message_read_basic(m, 'n', &i);
        out = i;
        break;
    }
    case ValueKind::Int32: {
        std::int32_t i = 0;
        r = sd_bus_message_read_basic(m, 'i', &i);
        out = i;
        break;
    }
    case ValueKind::Double: {
        double d = 0;
        r = sd_bus_message_read_basic(m, 'd', &d);
        out = d;
        break;
    }
    case ValueKind::Text: {
        // s will point into the message's own memory; the conversion to QString copies the text,
        // so it outlives the message.
        const char *s = nullptr;
        r = sd_bus_message_read_basic(m, 's', &s);
        out = r > 0 ? QString::fromUtf8(s) : QString();
        break;
    }
    case ValueKind::Handle: {
        const char *s = nullptr;
        r = sd_bus_message_read_basic(m, 'o', &s);
        out = r > 0 ? Handle(QByteArray(s)) : Handle();
        break;
    }
    case ValueKind::HandleArray: {
        r = sd_bus_message_enter_container(m, 'a', "o");
        if (r <= 0)
            break;
        HandleList list;
        const char *s = nullptr;
        // sd-bus returns 0 at the end of the array, which ends the loop normally; a negative
        // result is a real failure and is caught below.
        while ((r = sd_bus_message_read_basic(m, 'o', &s)) > 0)
            list.append(Handle(QByteArray(s)));
        if (r < 0)
            break;
        // The container must be left before the next value of the message can be read.
        r = sd_bus_message_exit_container(m);
        // Success is set to 1 because a 0 would be turned into -EBADMSG by the return below.
        if (r >= 0)
            r = 1;
        out = std::move(list);
        break;
    }
    case ValueKind::DoubleArray: {
        const void *data = nullptr;
        std::size_t size = 0;
        r = sd_bus_message_read_array(m, 'd', &data, &size);
        if (r < 0)
            break;
        DoubleList list(qsizetype(size / sizeof(double)));
        // An empty array may come without a data pointer, so memcpy() is skipped then. Otherwise
        // 16 bytes fill a list of two doubles.
        if (size)
            std::memcpy(list.data(), data, size);
        out = std::move(list);
        r = 1;
        break;
    }
    case ValueKind::Empty:
        break;
    }
    // 0 means the message ended before this value: a mismatch as well.
    return r == 0 ? -EBADMSG : r;
}

int readValues(sd_bus_message *m, std::string_view signature, QList<Value> &out)
{
    const auto types = splitSignature(signature);
    // Old contents go first. After a failure out holds the values read before the one that failed,
    // so callers must go by the result.
    out.clear();
    out.reserve(types.size());
    for (std::string_view t : types) {
        Value v;
        if (int r = readValue(m, t, v); r < 0)
            return r;
        out.append(std::move(v));
    }
    return 0;
}

} // namespace host::dbus

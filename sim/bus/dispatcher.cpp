// The published interfaces on D-Bus: vtables built from the member table, one generic handler.
#include "dispatcher.h"

#include "controlmembers.h"
#include "dbusvalue.h"
#include "directserver.h"
#include "members.h"
#include "signature.h"
#include "simhost.h"

#include <cstring>

namespace sim {

std::size_t utf8Size(const QString &text)
{
    std::size_t n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80                    ? 1
             : u < 0x800                 ? 2
             : QChar::isHighSurrogate(u) ? 4
             : QChar::isLowSurrogate(u)  ? 0
                                         : 3;
    }
    return n;
}

namespace vtables {
std::string packedNames(std::string_view blankSeparated, std::size_t count, const char *fallback)
{
    return host::dbus::packedNames(host::namesOf(blankSeparated, count, fallback));
}

// Built with sd-bus's own vtable macros, so the layout is the library's, whatever its version.
sd_bus_vtable start()
{
    return SD_BUS_VTABLE_START(0);
}

sd_bus_vtable end()
{
    return SD_BUS_VTABLE_END;
}

sd_bus_vtable method(const char *member, const char *in, const char *out, const char *names,
                     sd_bus_message_handler_t handler)
{
    // The names are one packed run, inputs then outputs; the macro's second run stays empty.
    return SD_BUS_METHOD_WITH_NAMES(member, in, names, out, , handler, SD_BUS_VTABLE_UNPRIVILEGED);
}

std::size_t countTypes(std::string_view signature)
{
    return std::size_t(host::splitSignature(signature).size());
}
} // namespace vtables

namespace {

// An upper bound of the body bytes a value of that type takes: length, text, NUL, padding.
std::size_t wireSize(std::string_view type, const host::Value &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return 8 + utf8Size(*text);
    if (const auto *handle = std::get_if<host::Handle>(&value))
        return 8 + std::size_t(std::max<qsizetype>(handle->path().size(), 1));
    if (const auto *handles = std::get_if<host::HandleList>(&value)) {
        std::size_t n = 8;
        for (const host::Handle &h : *handles)
            n += 8 + std::size_t(std::max<qsizetype>(h.path().size(), 1));
        return n;
    }
    if (const auto *numbers = std::get_if<host::DoubleList>(&value))
        return 16 + 8 * std::size_t(numbers->size());
    (void)type;
    return 16;
}

int tooLarge(sd_bus_error *error, const QString &what, std::size_t size, std::size_t budget)
{
    const QByteArray text =
        QStringLiteral("Tralvex cannot send its answer to %1: the answer is too large for the bus "
                       "(%2 bytes; at most %3)")
            .arg(what)
            .arg(size)
            .arg(budget)
            .toUtf8();
    return sd_bus_error_set(error, control::TooLargeError, text.constData());
}

// Read only when asked: GetAll from a browsing client must not run host members.
sd_bus_vtable vtableProperty(const char *member, const char *signature, sd_bus_property_get_t get,
                             sd_bus_property_set_t set, std::size_t offset)
{
    if (set)
        return SD_BUS_WRITABLE_PROPERTY(member, signature, get, set, offset,
                                        SD_BUS_VTABLE_PROPERTY_EXPLICIT |
                                            SD_BUS_VTABLE_UNPRIVILEGED);
    return SD_BUS_PROPERTY(member, signature, get, offset, SD_BUS_VTABLE_PROPERTY_EXPLICIT);
}

// A member's method; sd-bus hands its handler the vtable's userdata moved on by offset.
sd_bus_vtable vtableMemberMethod(const char *member, const char *in, const char *out,
                                 const char *names, sd_bus_message_handler_t handler,
                                 std::size_t offset)
{
    return SD_BUS_METHOD_WITH_NAMES_OFFSET(member, in, names, out, , handler, offset,
                                           SD_BUS_VTABLE_UNPRIVILEGED);
}

int setError(sd_bus_error *error, host::HostErrorCode code, const QString &sentence)
{
    // An object the host does not have is answered as the bus answers a path without objects.
    const std::string name = code == host::HostErrorCode::StaleObject
                                 ? std::string(SD_BUS_ERROR_UNKNOWN_OBJECT)
                                 : host::dbus::errorNameOf(code);
    const QByteArray text = sentence.toUtf8();
    return sd_bus_error_set(error, name.c_str(), text.constData());
}
} // namespace

Dispatcher::Dispatcher(SimHost &host, Budget budget) : m_host(host), m_budget(std::move(budget))
{
    for (const host::MemberInfo &m : host::allMembers())
        m_slots[std::size_t(m.id)] = Slot{this, &m};
    buildVtables();
}

void Dispatcher::buildVtables()
{
    auto keep = [this](std::string s) -> const char * {
        m_strings.push_back(std::move(s));
        return m_strings.back().c_str();
    };

    for (std::size_t k = 0; k < host::ObjectKindCount; ++k) {
        const auto kind = host::ObjectKind(k);
        Vtable t;
        t.fallback = kind != host::ObjectKind::Application;
        // Appended rather than "/" + name: GCC 12 at -O3 warns of an overlap (-Wrestrict) that
        // cannot happen, and the Release build of run.sh treats warnings as errors.
        t.prefix = "/";
        t.prefix += host::kindName(kind);
        t.interface = host::dbus::interfaceOf(host::kindName(kind));
        t.entries.push_back(vtables::start());
        for (const host::MemberInfo &m : host::allMembers()) {
            if (m.kind != kind)
                continue;
            const char *name = keep(std::string(m.name));
            const char *out = keep(std::string(m.out));
            // The handler is given the member's own slot: no lookup by name.
            const std::size_t offset = std::size_t(m.id) * sizeof(Slot);
            if (m.isProperty) {
                t.entries.push_back(vtableProperty(name, out, &Dispatcher::onGet,
                                                   m.writable ? &Dispatcher::onSet : nullptr,
                                                   offset));
                continue;
            }
            t.entries.push_back(vtableMemberMethod(name, keep(std::string(m.in)), out,
                                                   keep(host::dbus::packedArgumentNames(m)),
                                                   &Dispatcher::onMethod, offset));
        }
        t.entries.push_back(vtables::end());
        m_vtables.push_back(std::move(t));
    }
}

int Dispatcher::registerObjects(sd_bus *bus)
{
    for (const Vtable &t : m_vtables) {
        // A kind's vtable covers every path under its prefix: whether the object is there is the
        // SimHost's one lookup, made when the call runs.
        void *userdata = m_slots.data();
        int r =
            t.fallback
                ? sd_bus_add_fallback_vtable(bus, nullptr, t.prefix.c_str(), t.interface.c_str(),
                                             t.entries.data(), nullptr, userdata)
                : sd_bus_add_object_vtable(bus, nullptr, t.prefix.c_str(), t.interface.c_str(),
                                           t.entries.data(), userdata);
        if (r < 0)
            return r;
    }
    // Calls the vtables never see, refused by sd-bus itself, still go into the journal.
    return sd_bus_add_filter(bus, nullptr, &Dispatcher::onFilter, this);
}

int Dispatcher::onFilter(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *self = static_cast<Dispatcher *>(userdata);
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0)
        return 0;
    const char *interface = sd_bus_message_get_interface(m);
    const char *path = sd_bus_message_get_path(m);
    const char *member = sd_bus_message_get_member(m);
    if (!interface || !path || !member)
        return 0;
    const std::string_view in(interface);
    if (!in.starts_with("Tralvex.") || in == control::Interface || in == connection::Interface)
        return 0; // control and connection calls are no automation calls
    // The test sd-bus makes before a vtable handler runs: object, interface, member, signature.
    const std::optional<host::ObjectKind> kind = kindOfPath(path);
    const host::MemberInfo *info = kind ? host::findMember(*kind, member) : nullptr;
    const char *signature = sd_bus_message_get_signature(m, 1);
    const std::string_view sig = signature ? signature : "";
    if (kind && info && !info->isProperty && sig == info->in &&
        in == host::dbus::interfaceOf(host::kindName(*kind)))
        return 0; // served: the SimHost journals it
    QList<host::Value> args;
    QString unread;
    if (!sig.empty() && host::dbus::readValues(m, sig, args) < 0) {
        args.clear();
        unread = QString::fromUtf8(signature);
    }
    sd_bus_message_rewind(m, 1);
    self->m_host.recordRefused(QByteArray(path), member, args, unread);
    return 0;
}

int Dispatcher::onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    const auto *slot = static_cast<const Slot *>(userdata);
    Dispatcher *self = slot->dispatcher;
    const host::MemberInfo *memberInfo = slot->member;
    const char *path = sd_bus_message_get_path(m);
    if (!path)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No object given");

    host::Call call{host::Handle(QByteArray(path)), memberInfo->id, {}, host::CallKind::Method};
    if (host::dbus::readValues(m, memberInfo->in, call.args) < 0)
        return setError(
            error, host::HostErrorCode::BadArguments,
            QStringLiteral("Tralvex refused the arguments of \"%1\".").arg(call.memberName()));

    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);

    // Measured before it is built: a reply the bus would refuse gets the sender thrown off.
    if (!memberInfo->out.empty()) {
        const std::size_t size = wireSize(memberInfo->out, result.value());
        const std::size_t budget = self->m_budget(m, memberInfo->out.starts_with('a'));
        if (size > budget)
            return tooLarge(error, QStringLiteral("\"%1\"").arg(call.memberName()), size, budget);
    }
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && !memberInfo->out.empty())
        r = host::dbus::appendValue(reply, memberInfo->out, result.value());
    if (r < 0) {
        sd_bus_message_unref(reply);
        return setError(
            error, host::HostErrorCode::Failed,
            QStringLiteral("Tralvex could not send its answer to \"%1\".").arg(call.memberName()));
    }
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int Dispatcher::onGet(sd_bus *, const char *path, const char *, const char *, sd_bus_message *reply,
                      void *userdata, sd_bus_error *error)
{
    const auto *slot = static_cast<const Slot *>(userdata);
    Dispatcher *self = slot->dispatcher;
    const host::MemberInfo *memberInfo = slot->member;
    const host::Call call{
        host::Handle(QByteArray(path)), memberInfo->id, {}, host::CallKind::PropertyGet};
    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);
    const std::size_t size = wireSize(memberInfo->out, result.value());
    const std::size_t budget = self->m_budget(reply, memberInfo->out.starts_with('a'));
    if (size > budget)
        return tooLarge(error, QStringLiteral("\"%1\"").arg(call.memberName()), size, budget);
    if (host::dbus::appendValue(reply, memberInfo->out, result.value()) < 0)
        return setError(
            error, host::HostErrorCode::Failed,
            QStringLiteral("Tralvex could not send its answer to \"%1\".").arg(call.memberName()));
    return 1;
}

int Dispatcher::onSet(sd_bus *, const char *path, const char *, const char *, sd_bus_message *value,
                      void *userdata, sd_bus_error *error)
{
    const auto *slot = static_cast<const Slot *>(userdata);
    Dispatcher *self = slot->dispatcher;
    const host::MemberInfo *memberInfo = slot->member;
    host::Call call{
        host::Handle(QByteArray(path)), memberInfo->id, {}, host::CallKind::PropertySet};
    host::Value v;
    if (host::dbus::readValue(value, memberInfo->out, v) < 0)
        return setError(
            error, host::HostErrorCode::BadArguments,
            QStringLiteral("Tralvex refused the value of \"%1\".").arg(call.memberName()));
    call.args.append(std::move(v));
    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);
    return 1;
}

} // namespace sim

// Writes one kind's interface as D-Bus introspection XML, member by member from the table.
#include "interfacexml.h"

#include "signature.h"

#include <vector>

namespace host::interfaces {

namespace {

// Builds the introspection document of one object kind by walking the member table and appending
// an element for each member of that kind, in table order. The interface name also forms the file
// name, so the two agree. Strings go in without XML escaping, so names in the table must not
// contain characters such as & or a double quote.
std::string interfaceName(ObjectKind kind)
{
    return "Tralvex." + std::string(kindName(kind));
}

void appendArg(std::string &out, std::string_view type, const std::string &name,
               const char *direction)
{
    out += "   <arg type=\"";
    out += type;
    out += "\" name=\"";
    out += name;
    out += "\" direction=\"";
    out += direction;
    out += "\"/>\n";
}

void appendMethod(std::string &out, const MemberInfo &m)
{
    const auto in = splitSignature(m.in);
    const auto out_ = splitSignature(m.out);
    out += "  <method name=\"";
    out += m.name;
    // A member with neither arguments nor result, such as ExitApp, becomes a single self-closed
    // element.
    if (in.isEmpty() && out_.isEmpty()) {
        out += "\"/>\n";
        return;
    }
    out += "\">\n";
    // One list names the arguments first and the results after them, so it must hold at least
    // in.size() + out_.size() entries. For OpenDoc, "sn" takes names 0 and 1, and the result "o"
    // takes name 2.
    const std::vector<std::string> names = argumentNames(m);
    for (qsizetype i = 0; i < in.size(); ++i)
        appendArg(out, in[i], names[std::size_t(i)], "in");
    for (qsizetype i = 0; i < out_.size(); ++i)
        appendArg(out, out_[i], names[std::size_t(in.size() + i)], "out");
    out += "  </method>\n";
}

void appendProperty(std::string &out, const MemberInfo &m)
{
    out += "  <property name=\"";
    out += m.name;
    out += "\" type=\"";
    // A property has no argument signature; its type is the result signature, for reading and
    // writing alike.
    out += m.out;
    out += "\" access=\"";
    out += m.writable ? "readwrite" : "read";
    out += "\">\n";
    // Reading a property runs a member of the host; no host announces changes.
    out += "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" "
           "value=\"false\"/>\n";
    out += "  </property>\n";
}

} // namespace

std::string fileNameOf(ObjectKind kind)
{
    return interfaceName(kind) + ".xml";
}

std::string interfaceXml(ObjectKind kind)
{
    std::string out =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
        "<node>\n";
    out += " <interface name=\"" + interfaceName(kind) + "\">\n";
    for (const MemberInfo &m : allMembers()) {
        if (m.kind != kind)
            continue;
        if (m.isProperty)
            appendProperty(out, m);
        else
            appendMethod(out, m);
    }
    out += " </interface>\n</node>\n";
    return out;
}

} // namespace host::interfaces

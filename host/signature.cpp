// Matching values against the D-Bus signatures of the member table.
#include "signature.h"

#include <QStringList>

namespace host {

// Decides whether a call fits the member table before it is carried out, and words the refusal
// where it does not. checkCall() picks the signature that applies, argumentsMatch() cuts it with
// splitSignature() and compares kindOfSignature() of each piece with the kind of the argument at
// that place, and signatureText() and typesOf() word the two sides for the error. zeroValue() and
// argumentNames() derive a default value and published names from the same kinds and signatures.
// No state is kept between calls.
std::optional<ValueKind> kindOfSignature(std::string_view s)
{
    if (s == "b")
        return ValueKind::Bool;
    if (s == "n")
        return ValueKind::Int16;
    if (s == "i")
        return ValueKind::Int32;
    if (s == "d")
        return ValueKind::Double;
    if (s == "s")
        return ValueKind::Text;
    if (s == "o")
        return ValueKind::Handle;
    if (s == "ao")
        return ValueKind::HandleArray;
    if (s == "ad")
        return ValueKind::DoubleArray;
    return std::nullopt;
}

QList<std::string_view> splitSignature(std::string_view signature)
{
    // The host's signatures hold only basic types and arrays of basic types.
    QList<std::string_view> out;
    for (std::size_t i = 0; i < signature.size();) {
        // An array takes its element type with it: "aos" is cut at 0 and 2 into "ao" and "s". An
        // 'a' at the very end gives "a", as substr() stops at the end, and kindOfSignature() knows
        // no such type.
        std::size_t n = signature[i] == 'a' ? 2 : 1;
        out << signature.substr(i, n);
        i += n;
    }
    return out;
}

bool argumentsMatch(std::string_view signature, const QList<Value> &args)
{
    const auto types = splitSignature(signature);
    if (types.size() != args.size())
        return false;
    // A type that kindOfSignature() does not know gives nullopt, which equals no kind, so it
    // matches no argument.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (kindOfSignature(types[i]) != kindOf(args[i]))
            return false;
    return true;
}

QString signatureText(std::string_view signature)
{
    QStringList parts;
    for (std::string_view t : splitSignature(signature))
        parts << QString::fromLatin1(t.data(), qsizetype(t.size()));
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString typesOf(const QList<Value> &args)
{
    QStringList parts;
    for (const Value &a : args)
        parts << kindName(kindOf(a));
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

std::optional<HostError> checkCall(const Call &call, std::optional<ObjectKind> objectKind)
{
    const MemberInfo &m = call.info();
    if (!objectKind || *objectKind != m.kind) {
        const std::string_view kind = objectKind ? kindName(*objectKind) : "this object";
        return HostError::unknownMember(
            call, QStringLiteral("%1 has no member \"%2\"")
                      .arg(QLatin1String(kind.data(), qsizetype(kind.size())), call.memberName()));
    }
    if (m.isProperty && call.kind == CallKind::Method)
        return HostError::unknownMember(
            call, QStringLiteral("\"%1\" is a property, not a method").arg(call.memberName()));
    if (!m.isProperty && call.kind != CallKind::Method)
        return HostError::unknownMember(
            call, QStringLiteral("\"%1\" is a method, not a property").arg(call.memberName()));
    if (call.kind == CallKind::PropertySet && !m.writable)
        return HostError::badArguments(call, QStringLiteral("the property is read-only"));
    // A property's type stands in out, so a set is checked against out, while a get or a method
    // call is checked against in.
    const std::string_view in = call.kind == CallKind::PropertySet ? m.out : m.in;
    if (!argumentsMatch(in, call.args))
        return HostError::badArguments(
            call, QStringLiteral("expects %1, got %2").arg(signatureText(in), typesOf(call.args)));
    return std::nullopt;
}

Value zeroValue(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Empty:
        return Empty{};
    case ValueKind::Bool:
        return false;
    case ValueKind::Int16:
        // The cast picks the variant's alternative: a plain 0 is an int and would not give an
        // Int16.
        return std::int16_t(0);
    case ValueKind::Int32:
        return std::int32_t(0);
    case ValueKind::Double:
        return 0.0;
    case ValueKind::Text:
        return QString();
    case ValueKind::Handle:
        return Handle{};
    case ValueKind::HandleArray:
        return HandleList{};
    case ValueKind::DoubleArray:
        return DoubleList{};
    }
    return Empty{};
}

std::vector<std::string> namesOf(std::string_view blankSeparated, std::size_t count,
                                 std::string_view fallback)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    // For "a  b", count 3 and "arg": the second blank gives an empty piece, which is skipped, and
    // the loop ends with two names, so the fill below adds "arg2". Names beyond count are left
    // out.
    while (i < blankSeparated.size() && out.size() < count) {
        std::size_t end = blankSeparated.find(' ', i);
        if (end == std::string_view::npos)
            end = blankSeparated.size();
        if (end > i)
            out.emplace_back(blankSeparated.substr(i, end - i));
        i = end + 1;
    }
    while (out.size() < count)
        out.push_back(std::string(fallback) + std::to_string(out.size()));
    return out;
}

std::vector<std::string> argumentNames(const MemberInfo &member)
{
    std::vector<std::string> out =
        namesOf(member.argNames, std::size_t(splitSignature(member.in).size()), "arg");
    // One result is named "result", a second would be "result1", and an empty out adds none.
    for (std::string &name :
         namesOf("result", std::size_t(splitSignature(member.out).size()), "result"))
        out.push_back(std::move(name));
    return out;
}

} // namespace host

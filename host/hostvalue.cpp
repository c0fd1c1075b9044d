// Formatting of values and calls for journals and error messages.
#include "hostvalue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace host {

// Turns handles, values, calls and failures into the text that journals, logs and users read.
// Call::toString builds on the rest: displayName gives the object, memberName the member, and
// formatValue each argument, visiting the variant and descending into lists item by item. The
// HostError factories that take a Call reduce it to those same names and meet in one make(), which
// stores the raw detail beside a sentence from sentenceFor(). Nothing here keeps state between
// calls.
QString Handle::displayName() const
{
    // The path "/" would otherwise lose its only character below and come out as blank text.
    if (isEmpty())
        return QStringLiteral("empty");
    QString name = QString::fromUtf8(m_path.mid(1));
    name.replace(QLatin1Char('/'), QLatin1Char('#'));
    return name;
}

QString kindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Empty:
        return QStringLiteral("empty");
    case ValueKind::Bool:
        return QStringLiteral("boolean");
    case ValueKind::Int16:
        return QStringLiteral("16-bit integer");
    case ValueKind::Int32:
        return QStringLiteral("32-bit integer");
    case ValueKind::Double:
        return QStringLiteral("double");
    case ValueKind::Text:
        return QStringLiteral("text");
    case ValueKind::Handle:
        return QStringLiteral("object");
    case ValueKind::HandleArray:
        return QStringLiteral("array of objects");
    case ValueKind::DoubleArray:
        return QStringLiteral("array of doubles");
    }
    // Reached only by a number outside the enumeration, as each enumerator returns above; a new
    // ValueKind needs its own case or it is reported as unknown.
    return QStringLiteral("unknown");
}

// NaN and the infinities are spelled out first, so their text does not depend on how the library
// writes them, such as a NaN with a sign.
QString formatDouble(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Without a precision argument to_chars writes the shortest form that reads back exactly,
    // whatever the locale. That takes at most 24 characters, as in -1.7976931348623157e+308, so
    // the buffer cannot run out. No terminating null is written, hence the length taken from
    // res.ptr.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

// Backslashes are escaped as well as quotes, so a text that ends in a backslash cannot seem to
// escape the closing quote. Other characters, line breaks included, pass through unchanged. The
// reserve covers the two outer quotes; escapes may still make the string grow.
static QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// An empty list gives "[]", which stays distinct from the "empty" of a value that holds nothing.
template <typename List, typename F> static QString formatList(const List &list, F item)
{
    QStringList parts;
    parts.reserve(list.size());
    for (const auto &e : list)
        parts << item(e);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString formatValue(const Value &v)
{
    // std::visit needs an overload for every alternative of Value, so a new alternative needs one
    // here too. The text does not always show the kind: a 16-bit 2, a 32-bit 2 and the double 2.0
    // all print as 2. Where the kind matters, use kindName.
    struct Visitor
    {
        QString operator()(Empty) const { return QStringLiteral("empty"); }
        QString operator()(bool b) const
        {
            return b ? QStringLiteral("true") : QStringLiteral("false");
        }
        QString operator()(std::int16_t i) const { return QString::number(i); }
        QString operator()(std::int32_t i) const { return QString::number(i); }
        QString operator()(double d) const { return formatDouble(d); }
        QString operator()(const QString &s) const { return quoted(s); }
        QString operator()(const Handle &h) const { return h.displayName(); }
        QString operator()(const HandleList &l) const
        {
            return formatList(l, [](const Handle &h) { return h.displayName(); });
        }
        QString operator()(const DoubleList &l) const { return formatList(l, formatDouble); }
    };
    return std::visit(Visitor{}, v);
}

QString Call::memberName() const
{
    // A string_view need not end in a null, so the length is passed along with the pointer.
    const std::string_view name = info().name;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The table decides between method and property get. A property set never comes from here; its
// caller has to give the kind itself.
Call callOf(const Handle &object, Member member, QList<Value> args)
{
    return Call{object, member, std::move(args),
                memberInfo(member).isProperty ? CallKind::PropertyGet : CallKind::Method};
}

QString Call::toString() const
{
    // A call that takes its object from an earlier one through objectFrom has an empty handle, so
    // it prints as "empty.Name()".
    QString out = object.displayName() + QLatin1Char('.') + memberName();
    switch (kind) {
    case CallKind::PropertyGet:
        return out;
    case CallKind::PropertySet:
        // first() must not be called on an empty list, so a set without a value prints "empty"
        // instead.
        return out + QStringLiteral(" = ") +
               (args.isEmpty() ? QStringLiteral("empty") : formatValue(args.first()));
    case CallKind::Method:
        break;
    }
    QStringList parts;
    for (const Value &a : args)
        parts << formatValue(a);
    return out + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString HostError::sentenceFor(HostErrorCode code, const QString &member, const QString &detail)
{
    // The blank and the parentheses belong to the inserted part, so an empty detail leaves no gap:
    // Timeout for "Save" reads 'Tralvex did not answer "Save" in time.'
    const QString why = detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
    switch (code) {
    // Here the member is left out of the sentence, since no call need have been made when the host
    // fails to start.
    case HostErrorCode::NotRunning:
        return QStringLiteral("Tralvex is not running and could not be started%1.").arg(why);
    case HostErrorCode::UnknownMember:
        // The two-argument arg() fills both places in one pass, so a "%2" inside the member name
        // is not taken for a placeholder.
        return QStringLiteral("Tralvex does not offer \"%1\" on this object%2.").arg(member, why);
    case HostErrorCode::BadArguments:
        return QStringLiteral("Tralvex refused the arguments of \"%1\"%2.").arg(member, why);
    case HostErrorCode::WrongReplyType:
        return QStringLiteral("Tralvex gave an unexpected answer to \"%1\"%2.").arg(member, why);
    case HostErrorCode::StaleObject:
        return QStringLiteral("The Tralvex object asked for \"%1\" no longer exists%2.")
            .arg(member, why);
    case HostErrorCode::HostGone:
        return QStringLiteral("Tralvex closed while \"%1\" was running%2.").arg(member, why);
    case HostErrorCode::Timeout:
        return QStringLiteral("Tralvex did not answer \"%1\" in time%2.").arg(member, why);
    case HostErrorCode::Failed:
        return QStringLiteral("Tralvex could not carry out \"%1\"%2.").arg(member, why);
    }
    return QStringLiteral("Tralvex could not be reached%1.").arg(why);
}

HostError HostError::make(HostErrorCode code, const Call &call, QString detail)
{
    return make(code, call.object.displayName(), call.memberName(), std::move(detail));
}

HostError HostError::make(HostErrorCode code, QString object, QString member, QString detail)
{
    HostError e;
    e.code = code;
    e.object = std::move(object);
    e.member = std::move(member);
    // The user reads why the host could not be started; other details are for the log, never the
    // sentence (they may be raw transport messages).
    e.sentence =
        sentenceFor(code, e.member, code == HostErrorCode::NotRunning ? detail : QString());
    // Moved only after the sentence is built, which for NotRunning still reads detail. For the
    // same reason the sentence uses e.member: the parameter has already been moved from.
    e.detail = std::move(detail);
    return e;
}

// There is no call to name, so object and member stay empty.
HostError HostError::notRunning(QString detail)
{
    HostError e;
    e.code = HostErrorCode::NotRunning;
    e.sentence = sentenceFor(e.code, QString(), detail);
    e.detail = std::move(detail);
    return e;
}

HostError HostError::unknownMember(const Call &call, QString detail)
{
    return make(HostErrorCode::UnknownMember, call, std::move(detail));
}

HostError HostError::badArguments(const Call &call, QString detail)
{
    return make(HostErrorCode::BadArguments, call, std::move(detail));
}

HostError HostError::wrongReplyType(const Call &call, QString detail)
{
    return make(HostErrorCode::WrongReplyType, call, std::move(detail));
}

HostError HostError::staleObject(const Call &call, QString detail)
{
    return make(HostErrorCode::StaleObject, call, std::move(detail));
}

HostError HostError::gone(const Call &call, QString detail)
{
    return make(HostErrorCode::HostGone, call, std::move(detail));
}

HostError HostError::timeout(const Call &call, QString detail)
{
    return make(HostErrorCode::Timeout, call, std::move(detail));
}

HostError HostError::failed(const Call &call, QString detail)
{
    return make(HostErrorCode::Failed, call, std::move(detail));
}

// Ends the process when HostResult::value() meets an error or HostResult::error() meets a value.
// The abort keeps the noreturn promise of the declaration, whatever qFatal does.
void failedResultRead(const HostError &error)
{
    qFatal("A host result was read without checking it: %s (%s)", qPrintable(error.sentence),
           qPrintable(error.detail));
    std::abort();
}

} // namespace host

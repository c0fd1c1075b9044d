// The control object: its vtable from control::Controls, and each member's answer.
#include "controladapter.h"

#include "dispatcher.h"
#include "render.h"
#include "simhost.h"

namespace sim {

// Publishes the table control::Controls as one sd-bus object and answers its calls from the
// SimHost. The constructor builds the vtable, with onControl() as the handler of every method, and
// registerObject() hands it to a bus. For a call, onControl() finds the table entry by member
// name, reads the arguments by its signature and passes them to answerControl(), which picks the
// host function by id. Answers leave as a single text, a list of lines or a page of lines, and
// those are measured against m_budget before they are sent. Quit only sets a flag, which the owner
// polls through quitRequested().
ControlAdapter::ControlAdapter(SimHost &host, Budget budget, std::function<QString()> directAddress)
    : m_host(host), m_budget(std::move(budget)), m_directAddress(std::move(directAddress))
{
    m_entries.push_back(vtables::start());
    for (const control::ControlInfo &c : control::Controls) {
        std::string names = vtables::packedNames(c.inNames, vtables::countTypes(c.in), "arg");
        names += vtables::packedNames(c.outNames, vtables::countTypes(c.out), "result");
        // The vtable entry keeps a bare pointer into this string. A deque does not move its
        // elements on push_back; in a vector, growth would move short strings and leave earlier
        // entries dangling.
        m_strings.push_back(std::move(names));
        m_entries.push_back(vtables::method(c.name, c.in, c.out, m_strings.back().c_str(),
                                            &ControlAdapter::onControl));
    }
    m_entries.push_back(vtables::end());
}

// sd-bus keeps the pointers to m_entries and to this object, so both must stay in place for as
// long as the bus has the registration. With no slot asked for, the registration lasts until the
// bus itself goes.
int ControlAdapter::registerObject(sd_bus *bus)
{
    return sd_bus_add_object_vtable(bus, nullptr, control::Path, control::Interface,
                                    m_entries.data(), this);
}

// A static function because sd-bus calls it through a C pointer; userdata is the adapter given in
// registerObject().
int ControlAdapter::onControl(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<ControlAdapter *>(userdata);
    const control::ControlInfo *c = control::findControl(sd_bus_message_get_member(m));
    if (!c)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No such control member");

    // The arguments, by the member's signature: texts and numbers in order.
    ControlArgs args;
    // Each kind goes to its own list, so an index in answerControl() counts within the kind, not
    // within the signature: for "st" the text is texts[0] and the number integers[0]. Letters
    // other than s, t and u are read as a double.
    for (const char *t = c->in; *t; ++t) {
        int r = 0;
        if (*t == 's') {
            const char *s = nullptr;
            // The pointer refers to memory of the message, so the text is copied into a QString.
            r = sd_bus_message_read_basic(m, 's', &s);
            if (r > 0)
                args.texts << QString::fromUtf8(s);
        } else if (*t == 't') {
            std::uint64_t n = 0;
            r = sd_bus_message_read_basic(m, 't', &n);
            args.integers.push_back(n);
        } else if (*t == 'u') {
            std::uint32_t n = 0;
            r = sd_bus_message_read_basic(m, 'u', &n);
            args.integers.push_back(n);
        } else {
            double d = 0;
            r = sd_bus_message_read_basic(m, 'd', &d);
            args.numbers.push_back(d);
        }
        // 0 means the message ended before the signature did, which is refused like a wrong type.
        // Past this loop, the lists hold as many values as the signature names, and
        // answerControl() indexes them without checking.
        if (r <= 0)
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s takes (%s)", c->name,
                                     c->in);
    }
    return self->answerControl(m, c->id, args);
}

int ControlAdapter::answerControl(sd_bus_message *m, control::Control id, const ControlArgs &args)
{
    using control::Control;
    const auto text = [&](int i) -> const QString & { return args.texts[i]; };
    const auto replyText = [this, m](const QString &answer) {
        const QByteArray utf8 = answer.toUtf8();
        // A D-Bus string takes a 4-byte length, its bytes and a closing NUL; 8 covers these with
        // room to spare.
        if (std::size_t(utf8.size()) + 8 > m_budget(m, false))
            return sd_bus_reply_method_errorf(
                m, control::TooLargeError,
                "Tralvex cannot send its answer: the answer is too large for the bus");
        return sd_bus_reply_method_return(m, "s", utf8.constData());
    };
    switch (id) {
    case Control::Open:
        return replyText(m_host.open(text(0)));
    case Control::Activate:
        // sd-bus reads a "b" from the variable arguments as an int.
        return sd_bus_reply_method_return(m, "b", int(m_host.activate(text(0))));
    case Control::SelectPoint:
        m_host.selectPoint(args.numbers[0], args.numbers[1], args.numbers[2]);
        return sd_bus_reply_method_return(m, "");
    case Control::ClearSelection:
        m_host.clearSelection();
        return sd_bus_reply_method_return(m, "");
    case Control::ListDocuments:
        return replyLines(m, m_host.documents());
    case Control::ListFeatures:
        return replyLines(m, m_host.features(text(0)));
    case Control::ListEntities:
        return replyLines(m, m_host.entities(text(0)));
    case Control::Journal:
    case Control::Messages:
        // Whole only when it fits; a longer one is read in pages.
        return replyPage(m, id, 0, UINT64_MAX);
    case Control::JournalPage:
    case Control::MessagesPage:
        return replyPage(m, id, args.integers[0], args.integers[1]);
    case Control::Save:
        return replyText(m_host.saveByTitle(text(0)));
    case Control::Render: {
        QString why;
        // Without a document, the reason the host gave is sent as an ordinary text answer, not as
        // a D-Bus error.
        const Document *doc = m_host.documentToShow(text(0), &why);
        return replyText(doc ? renderToFile(*doc, text(1)) : why);
    }
    case Control::Quit:
        // The flag takes effect after this handler returns: BusConnection::pump() asks stop()
        // before the next message, and BusServer flushes the queued reply before it ends.
        m_quitRequested = true;
        return sd_bus_reply_method_return(m, "");
    case Control::DirectAddress:
        return replyText(m_directAddress());
    case Control::Recovered:
        return replyLines(m, m_host.recovered());
    case Control::Discard:
        return replyText(m_host.discard(text(0)));
    }
    return sd_bus_reply_method_return(m, "");
}

int ControlAdapter::replyLines(sd_bus_message *m, const QStringList &lines)
{
    const std::size_t budget = m_budget(m, true);
    std::size_t size = 8;
    for (const QString &line : lines)
        size += 8 + utf8Size(line);
    if (size > budget)
        return sd_bus_reply_method_errorf(
            m, control::TooLargeError,
            "Tralvex cannot send its answer to %s: the answer is too large for the bus (%zu "
            "bytes; at most %zu)",
            sd_bus_message_get_member(m), size, budget);
    return sendLines(m, lines, nullptr);
}

// Serves both the whole lists and their pages: a whole list is the page from 0 with the largest
// count, and differs only in refusing a cut result and in leaving out the total.
int ControlAdapter::replyPage(sd_bus_message *m, control::Control id, std::uint64_t offset,
                              std::uint64_t count)
{
    using control::Control;
    const bool whole = id == Control::Journal || id == Control::Messages;
    const bool journal = id == Control::Journal || id == Control::JournalPage;
    // The total and the array's length and padding come out of the budget first.
    const std::size_t budget = m_budget(m, true) - 24;
    std::uint64_t total = 0;
    const QStringList lines = journal ? m_host.journalPage(offset, count, budget, &total)
                                      : m_host.messagesPage(offset, count, budget, &total);
    // The host was asked for everything from offset 0, so fewer lines than the total means the
    // budget cut the list: 900 of 1000 lines becomes an error naming the paged member. A page may
    // come back short, as its caller gets the total and can ask again from a later offset.
    if (whole && std::uint64_t(lines.size()) < total)
        return sd_bus_reply_method_errorf(
            m, control::TooLargeError,
            "Tralvex cannot send its answer to %s: the answer is too large for the bus; read it "
            "with %s",
            sd_bus_message_get_member(m), journal ? "JournalPage" : "MessagesPage");
    return sendLines(m, lines, whole ? nullptr : &total);
}

int ControlAdapter::sendLines(sd_bus_message *m, const QStringList &lines,
                              const std::uint64_t *total)
{
    // Each step runs only while r is not negative, so the first failure falls through to the unref
    // and is returned.
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && total)
        r = sd_bus_message_append_basic(reply, 't', total);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "s");
    for (qsizetype i = 0; r >= 0 && i < lines.size(); ++i) {
        const QByteArray utf8 = lines[i].toUtf8();
        r = sd_bus_message_append_basic(reply, 's', utf8.constData());
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // A positive result tells sd-bus that the call has been handled.
    return r < 0 ? r : 1;
}

} // namespace sim

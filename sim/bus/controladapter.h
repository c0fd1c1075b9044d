// The stand-in's control object ("/Control", "Tralvex.Control") for tralvex-sim-ctl and the tests.
#pragma once

#include "controlmembers.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace sim {

class SimHost;

// Serves the members of control::Controls on the SimHost: opening documents, selecting, reading
// the journal and the messages, rendering, quitting. No tool needs them.
class ControlAdapter
{
  public:
    // The most body bytes a reply to that message may take; array: for one array.
    using Budget = std::function<std::size_t(sd_bus_message *, bool array)>;

    ControlAdapter(SimHost &host, Budget budget, std::function<QString()> directAddress);
    ControlAdapter(const ControlAdapter &) = delete;
    ControlAdapter &operator=(const ControlAdapter &) = delete;

    int registerObject(sd_bus *bus);
    // Whether Quit was answered.
    bool quitRequested() const { return m_quitRequested; }

  private:
    // The arguments of a control call, by kind, in order.
    struct ControlArgs
    {
        QStringList texts;
        std::vector<double> numbers;
        std::vector<std::uint64_t> integers;
    };
    static int onControl(sd_bus_message *m, void *userdata, sd_bus_error *error);
    int answerControl(sd_bus_message *m, control::Control id, const ControlArgs &args);
    int replyLines(sd_bus_message *m, const QStringList &lines);
    // The reply of a list of lines, after the total of a page where one is given.
    static int sendLines(sd_bus_message *m, const QStringList &lines, const std::uint64_t *total);
    int replyPage(sd_bus_message *m, control::Control id, std::uint64_t offset,
                  std::uint64_t count);

    SimHost &m_host;
    Budget m_budget;
    std::function<QString()> m_directAddress;
    std::vector<sd_bus_vtable> m_entries;
    std::deque<std::string> m_strings; // names the vtable points into
    bool m_quitRequested = false;
};

} // namespace sim

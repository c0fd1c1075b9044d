// One sd-bus connection driven from the Qt event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <systemd/sd-bus.h>

namespace sim {

// Owns an sd_bus and processes it whenever its socket is ready or its timeout falls due. The
// write notifier is on only while sd-bus has output queued; otherwise the loop would spin.
class BusConnection : public QObject
{
    Q_OBJECT
  public:
    // Takes the reference to bus. stop() tells pump() to leave messages unprocessed.
    BusConnection(sd_bus *bus, std::function<bool()> stop, QObject *parent = nullptr);
    ~BusConnection() override;

    sd_bus *bus() const { return m_bus; }
    // Processes every message sd-bus holds, then re-arms the notifiers and the timer. Also call it
    // after any blocking call on the connection: what arrived meanwhile sits in memory while the
    // socket reads as idle.
    void pump();
    // Sends what is queued, waiting for it if need be.
    void flush();
    // Closes the connection at once, sending nothing more (a flush would wait for a peer that
    // never finished authenticating).
    void abandon();

  signals:
    // The connection is gone (sd_bus_process failed); the owner drops it.
    void closed();
    // A pump() has ended: the owner looks at what the handlers asked for.
    void processed();

  private:
    void arm();

    sd_bus *m_bus;
    std::function<bool()> m_stop;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_timer;
    bool m_closed = false;
};

} // namespace sim

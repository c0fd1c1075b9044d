// Serves a SimHost on the session bus and on a direct socket, from the Qt event loop.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <systemd/sd-bus.h>

class QTimer;

namespace sim {

class BusConnection;
class ControlAdapter;
class DirectServer;
class Dispatcher;
class SimHost;

// The session bus connection and its name, the published objects (Dispatcher), the control object
// (ControlAdapter) and the direct socket (DirectServer); the host's end when a call asks for it.
class BusServer : public QObject
{
    Q_OBJECT
  public:
    explicit BusServer(SimHost &host, QObject *parent = nullptr);
    ~BusServer() override;

    // Whether to open the direct socket and declare it (Tralvex.Connection). Set it before start().
    void setDirectOffered(bool offered) { m_directOffered = offered; }

    // Opens the direct socket (when $XDG_RUNTIME_DIR allows one), connects to the session bus,
    // registers the objects and takes the name "Tralvex.Application". Returns "" or why not.
    QString start();

    // "unix:path=..." of the direct socket, "" when none is offered.
    QString directAddress() const;

  signals:
    // The host should end: 0 after ExitApp or Quit was answered, 1 when the bus went away with
    // nothing unsaved. A host holding unsaved changes outlives its bus: it keeps serving its
    // direct connections and tries to reconnect and take its name back.
    void finished(int exitCode);

  private:
    int registerObjects(sd_bus *bus);
    // Connects to the session bus and takes the name: "" or why not.
    QString connectMain();
    void onMainLost();
    void tryReconnect();
    // The most body bytes a reply on that message's connection may take; array: for one array.
    std::size_t replyBudget(sd_bus_message *m, bool array) const;
    bool stopping() const;
    void afterPump();
    void finish(int exitCode);

    SimHost &m_host;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::unique_ptr<ControlAdapter> m_control;
    DirectServer *m_direct = nullptr;
    BusConnection *m_main = nullptr;
    bool m_directOffered = true;
    bool m_finished = false;
    QTimer *m_reconnect = nullptr;
    int m_reconnectDelayMs = 0;
};

} // namespace sim

// The stand-in host's direct socket: listening, accepting the peers of our own user, their frames.
#pragma once

#include "frames.h"

#include <QObject>
#include <QString>

#include <functional>
#include <systemd/sd-bus.h>
#include <vector>

class QSocketNotifier;

namespace sim {

// The host's declaration of its socket, on "/Application": the extension a client reads once when
// it attaches, to choose the frames over the plain members.
namespace connection {
inline constexpr const char *Interface = host::frames::ConnectionInterface;
// "unix:path=..." of the socket, "" when none is open.
inline constexpr const char *AddressProperty = host::frames::AddressProperty;
// "(uu)": the lowest and the highest frame version the host speaks.
inline constexpr const char *FrameVersionsProperty = host::frames::FrameVersionsProperty;
} // namespace connection

class FramePeer;
class SharedHold;
class SimHost;

// Listens on a socket in $XDG_RUNTIME_DIR/tralvex-sim that only our own user may reach and serves
// every accepted connection whose peer is of our uid in the host's own frames (frames.h), nothing
// else; Tralvex.Connection on the bus declares it. The connections are bounded in number and in
// the bytes they hold together; one that leaves a frame unfinished for 30 s (or
// $TRALVEX_SIM_IDLE_TIMEOUT_MS) is closed.
class DirectServer : public QObject
{
    Q_OBJECT
  public:
    // stopping() tells the connections to leave what they have not read.
    DirectServer(SimHost &host, std::function<bool()> stopping, QObject *parent = nullptr);
    ~DirectServer() override;

    // Opens the socket: "" or why not.
    QString open();
    void close();
    // "unix:path=..." of the socket, "" when none is open.
    QString address() const { return m_address; }
    // Registers the connection interface on "/Application" of bus.
    int registerDeclaration(sd_bus *bus);
    // Sends what every connection has queued.
    void flush();

  signals:
    // Calls were answered: the owner looks at what they asked for.
    void processed();

  private:
    static int onAddress(sd_bus *bus, const char *path, const char *interface, const char *property,
                         sd_bus_message *reply, void *userdata, sd_bus_error *error);
    static int onFrameVersions(sd_bus *bus, const char *path, const char *interface,
                               const char *property, sd_bus_message *reply, void *userdata,
                               sd_bus_error *error);
    void acceptPeers();
    void startFramePeer(int fd);

    SimHost &m_host;
    std::function<bool()> m_stopping;
    std::vector<FramePeer *> m_framePeers;
    int m_listenFd = -1;
    QSocketNotifier *m_listen = nullptr;
    QString m_socketPath;
    QString m_address;
    bool m_acceptPaused = false;
    bool m_peersFull = false;
    SharedHold *m_hold = nullptr;
    int m_idleTimeoutMs = 0;
    std::vector<sd_bus_vtable> m_declaration;
};

} // namespace sim

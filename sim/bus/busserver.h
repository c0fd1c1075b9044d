// Serves a SimHost on the session bus and on a direct socket, from the Qt event loop.
#pragma once

#include "controlmembers.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include "frames.h"

#include <deque>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace sim {

class BusConnection;
class FramePeer;
class SimHost;

// The host's objects on D-Bus: "/Application", one fallback vtable per object kind ("/Document",
// "/Component", ...) whose lookup asks the SimHost, and the control object "/Control". The same
// vtables serve the session bus and every accepted direct connection; calls reach the SimHost in
// the order they arrive. The batch interface on "/Application" (host::dbus::BatchInterface) runs
// calls sent together in one message through the same checks and the same SimHost, in order.
// While the batch is offered, the direct socket also takes those calls in the host's own frames
// (frames.h): the first byte a client sends tells frames from D-Bus.
class BusServer : public QObject
{
    Q_OBJECT
  public:
    explicit BusServer(SimHost &host, QObject *parent = nullptr);
    ~BusServer() override;

    // Whether to offer the batch interface; off, the host speaks only the plain members. Set it
    // before start().
    void setBatchOffered(bool offered) { m_batchOffered = offered; }

    // Opens the direct socket (when $XDG_RUNTIME_DIR allows one), connects to the session bus,
    // registers the objects and takes the name "Tralvex.Application". Returns "" or why not.
    QString start();

    // "unix:path=..." of the direct socket, "" when none is offered.
    QString directAddress() const { return m_directAddress; }

  signals:
    // The host should end: 0 after ExitApp or Quit was answered, 1 when the bus went away with
    // nothing unsaved. A host holding unsaved changes outlives its bus: it keeps serving its
    // direct connections and tries to reconnect and take its name back.
    void finished(int exitCode);

  private:
    struct Vtable
    {
        std::string prefix; // object path or fallback prefix
        std::string interface;
        bool fallback = false;
        bool batch = false; // registered only while the batch is offered
        std::vector<sd_bus_vtable> entries;
    };

    void buildVtables();
    int registerObjects(sd_bus *bus);
    // Connects to the session bus and takes the name: "" or why not.
    QString connectMain();
    void onMainLost();
    void tryReconnect();
    // The most body bytes a reply on that message's connection may take; array: for one array.
    std::size_t replyBudget(sd_bus_message *m, bool array) const;
    int replyLines(sd_bus_message *m, const QStringList &lines);
    // The reply of a list of lines, after the total of a page where one is given.
    static int sendLines(sd_bus_message *m, const QStringList &lines, const std::uint64_t *total);
    int replyPage(sd_bus_message *m, control::Control id, std::uint64_t offset,
                  std::uint64_t count);
    QString openDirectSocket();
    void closeDirectSocket();
    void acceptPeers();
    // Waits for the first byte of an accepted connection, which tells frames from D-Bus.
    void tellProtocol(int fd);
    void startDBusPeer(int fd);
    void startFramePeer(int fd);
    // The reply payload of one request payload in frames, of at most budget bytes; false for an
    // unreadable request.
    bool answerFrame(host::frames::Reader &request, host::frames::Writer &reply,
                     std::size_t budget);
    BusConnection *adopt(sd_bus *bus, bool isMain);
    void afterPump();
    void finish(int exitCode);

    static int onFilter(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onFind(sd_bus *bus, const char *path, const char *interface, void *userdata,
                      void **found, sd_bus_error *error);
    static int onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error);
    // The arguments of a control call, by kind, in order.
    struct ControlArgs
    {
        QStringList texts;
        std::vector<double> numbers;
        std::vector<std::uint64_t> integers;
    };
    int answerControl(sd_bus_message *m, control::Control id, const ControlArgs &args);
    static int onGet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *reply, void *userdata, sd_bus_error *error);
    static int onSet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *value, void *userdata, sd_bus_error *error);
    static int onControl(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onBatch(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onBatchVersion(sd_bus *bus, const char *path, const char *interface,
                              const char *property, sd_bus_message *reply, void *userdata,
                              sd_bus_error *error);
    static int onFramesVersion(sd_bus *bus, const char *path, const char *interface,
                               const char *property, sd_bus_message *reply, void *userdata,
                               sd_bus_error *error);

    SimHost &m_host;
    std::vector<Vtable> m_vtables;
    std::deque<std::string> m_strings; // names and signatures the vtables point into
    BusConnection *m_main = nullptr;
    std::vector<BusConnection *> m_peers;
    std::vector<FramePeer *> m_framePeers;
    int m_listenFd = -1;
    QSocketNotifier *m_listen = nullptr;
    QString m_socketPath;
    QString m_directAddress;
    bool m_batchOffered = true;
    bool m_quitRequested = false;
    bool m_finished = false;
    bool m_acceptPaused = false;
    QTimer *m_reconnect = nullptr;
    int m_reconnectDelayMs = 0;
};

} // namespace sim

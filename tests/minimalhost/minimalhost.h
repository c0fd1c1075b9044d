// A host of the tests' own that serves the published members and nothing else, under object paths
// of its own, in front of the stand-in's model.
#pragma once

#include "members.h"
#include "simhost.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace minimalhost {

// Serves "Tralvex.Application" on the session bus: "/Application" and every other object as
// "/h/o<N>", each with the one interface of its kind, the members of the member table less those
// dropped. No other interface of "Tralvex." is served, so a client can rely on nothing else.
//
// Every call that reaches a member goes into the journal, one line each, in the form of the
// stand-in's journal with each object named after its kind and the order in which calls first
// reached it ("Document#1.GetTitle()"), so that two hosts' journals compare line for line.
class MinimalHost
{
  public:
    MinimalHost(sim::SimHost &model, std::set<host::Member> dropped);
    ~MinimalHost();
    MinimalHost(const MinimalHost &) = delete;
    MinimalHost &operator=(const MinimalHost &) = delete;

    // Writes the journal to this file as well, a line as it comes ("" for none).
    bool setJournalFile(const QString &path);
    // Connects, registers the objects, then takes the name. "" or why it failed.
    QString start();
    // Serves until ExitApp has been answered or the bus is gone; also reads commands from fd 0
    // until its end, answering each on stdout (see main.cpp). Returns the exit status.
    int run();

    const QStringList &journal() const { return m_journal; }
    // The stdout answer of one command line, its lines ended by a line ".".
    QStringList command(const QString &line);

  private:
    struct Slot
    {
        MinimalHost *self;
        host::ObjectKind kind;
        std::vector<sd_bus_vtable> entries;
    };
    struct Object
    {
        QByteArray modelPath;
        host::ObjectKind kind;
        int journalNumber = 0; // 0 until a call first reaches it
    };

    void buildVtables();
    const char *keep(std::string text);
    // Our path of a model object, made when first seen.
    QByteArray ownPath(const QByteArray &modelPath, host::ObjectKind kind);
    host::Value toOwn(const host::Value &modelValue, host::Member member);
    const Object *objectAt(const char *path) const;
    void record(const char *path, const host::MemberInfo &member, host::CallKind kind,
                const QList<host::Value> &args);
    // Runs the call on the model; its result in our paths, or the error's name and text.
    host::HostResult<host::Value> answer(const char *path, const host::MemberInfo &member,
                                         host::CallKind kind, QList<host::Value> args);

    static int onFind(sd_bus *bus, const char *path, const char *interface, void *userdata,
                      void **found, sd_bus_error *error);
    static int onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onGet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *reply, void *userdata, sd_bus_error *error);
    static int onSet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *value, void *userdata, sd_bus_error *error);

    sim::SimHost &m_model;
    std::set<host::Member> m_dropped;
    std::deque<std::string> m_strings;
    std::vector<std::unique_ptr<Slot>> m_slots;
    QHash<QByteArray, Object> m_objects;     // by our path
    QHash<QByteArray, QByteArray> m_ownPath; // by the model's path
    std::uint64_t m_nextObject = 17;
    QHash<int, int> m_journalCounts; // per kind: objects named so far
    QStringList m_journal;
    std::unique_ptr<QFile> m_journalFile;
    sd_bus *m_bus = nullptr;
};

} // namespace minimalhost

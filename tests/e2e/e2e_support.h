// What the tools' end-to-end tests share besides the bus: files read whole, golden files, the
// host's process, and D-Bus transports of their own.
#pragma once

#include "hostconnection.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <csignal>
#include <memory>

namespace e2e {

// A file's bytes, or a text naming it as missing.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing ") + path.toLocal8Bit() + '>';
    return f.readAll();
}

// Compares with the golden file dir/name; on a difference keeps what was produced beside the test
// program, as actual_<name>.
inline bool matchesGolden(const QByteArray &actual, const QString &dir, const QString &name)
{
    const QByteArray expected = readFile(dir + u'/' + name);
    if (actual == expected)
        return true;
    QFile kept(QCoreApplication::applicationDirPath() + QStringLiteral("/actual_") + name);
    if (kept.open(QIODevice::WriteOnly))
        kept.write(actual);
    qWarning("%s differs from the golden file; the output is kept in %s", qPrintable(name),
             qPrintable(kept.fileName()));
    return false;
}

inline bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

// A transport of the test's own: in frames on the host's direct socket where it offers one, or
// else (and always without frames) on the bus; with its own bound on each call where one is given.
inline std::shared_ptr<host::HostConnection> dbusTransport(bool frames,
                                                           std::chrono::milliseconds timeout = {})
{
    host::HostConnection::Options o;
    o.frames = frames;
    if (timeout.count() > 0)
        o.timeout = timeout;
    return host::connectToHost(o);
}

} // namespace e2e

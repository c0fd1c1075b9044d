// The memory figures of the benchmarks: a process's resident set, now and at its peak.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

namespace bench {

// A kB field of a /proc/<pid>/status file ("VmRSS:", "VmHWM:"); -1 where it cannot be read.
inline long statusKb(const QString &statusFile, const char *field)
{
    QFile f(statusFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// The same field of this process.
inline long selfKb(const char *field)
{
    return statusKb(QStringLiteral("/proc/self/status"), field);
}

// Resets this process's peak resident set (VmHWM) to what it holds now, so that a step's own
// peak is seen apart from what came before.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace bench

// Clean-up of the direct sockets of killed hosts, by pid and by a refused connect.
#include "stalesockets.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

bool processExists(pid_t pid)
{
    // EPERM: it exists, it is only someone else's.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// True only for ECONNREFUSED: an overlong path, no free descriptor or another connect error gives
// false, so the caller keeps the file.
bool connectRefused(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is turned away too, so that the zeroed addr keeps a null byte after the
    // path.
    if (std::size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog (EAGAIN) means someone listens.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 &&
                         errno == ECONNREFUSED;
    close(fd);
    return refused;
}

} // namespace

QStringList removeStaleSockets(const QByteArray &dir)
{
    static const QRegularExpression name(QStringLiteral("^automation-([0-9]+)\\.sock$"));
    QStringList removed;
    // QDir::System is what makes Qt list sockets.
    const QStringList entries =
        QDir(QFile::decodeName(dir)).entryList(QDir::System | QDir::Files | QDir::Hidden);
    for (const QString &entry : entries) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qlonglong pid = m.captured(1).toLongLong(&ok);
        // kill() takes 0 and negative pids for process groups, and the cast to pid_t would narrow
        // larger ones: 4294967297 would be probed as pid 1.
        if (!ok || pid <= 0 || pid == qlonglong(getpid()) || pid > qlonglong(INT32_MAX))
            continue;
        const QByteArray path = dir + '/' + QFile::encodeName(entry);
        struct stat st
        {
        };
        // lstat looks at the entry itself, so a symbolic link to a socket is skipped.
        if (lstat(path.constData(), &st) < 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
            continue;
        // A socket bound but not yet listening refuses connects too, so a refusal counts only once
        // the process is gone.
        if (processExists(pid_t(pid)) || !connectRefused(path))
            continue;
        if (unlink(path.constData()) == 0)
            removed << entry;
    }
    return removed;
}

} // namespace sim

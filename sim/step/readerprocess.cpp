// The reader's process: forked with its limits set before it executes, its stdout read through a
// pipe with a deadline, its end (exit code, signal, processor time) turned into a reason.
#include "readerprocess.h"

#include "productstructure.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the reader as a child process and turns however it ends into either its answer or a
// sentence. `runReader` forks, reads the pipe until end of file, the size cap or the deadline,
// then reaps the child and maps its wait status to a reason. One monotonic deadline covers both
// reading and waiting, and the child is killed if it has not been reaped by then.
// `ReaderLimits::forFileOf` scales the times that feed these limits.
extern char **environ;

namespace sim::step {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through `__has_feature`. That test is nested
// because a preprocessor without `__has_feature` could not parse the call in a single condition.
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// "2 GB", "64 MB": the limits as a user reads them.
QString sizeText(std::int64_t bytes)
{
    // Only whole gigabytes are shown as GB: 1.5 GB comes out as "1536 MB", not as a rounded "1
    // GB".
    if (bytes >= (std::int64_t(1) << 30) && bytes % (std::int64_t(1) << 30) == 0)
        return QStringLiteral("%1 GB").arg(bytes >> 30);
    return QStringLiteral("%1 MB").arg(bytes >> 20);
}

std::int64_t nowMs()
{
    // The monotonic clock keeps a change of the system time from moving a running deadline.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

void setLimit(int resource, std::int64_t soft, std::int64_t hard)
{
    rlimit r{rlim_t(soft), rlim_t(hard)};
    setrlimit(resource, &r);
}

} // namespace

ReaderLimits ReaderLimits::forFileOf(std::int64_t bytes)
{
    ReaderLimits limits;
    constexpr std::int64_t Megabyte = std::int64_t(1) << 20;
    // Half a second a megabyte beyond the first two; a day at most, so that it fits any limit.
    const std::int64_t extra = std::max<std::int64_t>(bytes - 2 * Megabyte, 0) / (2 * Megabyte);
    // A 10 MB file gives 8 MB / 2 MB = 4 extra seconds, so the defaults become 24 s of processor
    // time and 28 s of waiting. The division truncates: below 4 MB nothing is added.
    const int seconds = int(std::min<std::int64_t>(extra, 24 * 3600));
    limits.cpuSeconds += seconds;
    limits.waitSeconds += seconds;
    return limits;
}

bool memoryLimitHolds()
{
    return !Sanitized;
}

QString runReader(const QString &program, const QString &filePath, const ReaderLimits &limits,
                  QByteArray *answer)
{
    answer->clear();
    const QString stopped = QStringLiteral("the STEP reader stopped: ");
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in a copy of a threaded process.
    const QByteArray exe = QFile::encodeName(program);
    const QByteArray file = QFile::encodeName(filePath);
    // `argv` only points into `exe` and `file`, so both must live until the fork has copied them.
    char *const argv[] = {const_cast<char *>(exe.constData()), const_cast<char *>(file.constData()),
                          nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return QStringLiteral("the STEP reader could not be started (%1)").arg(errnoText(errno));
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);

    const pid_t pid = fork();
    if (pid == 0) {
        if (devNull >= 0)
            dup2(devNull, 0);
        dup2(out[1], 1);
        // Descriptors 0-2 stay open across exec (dup2 clears close-on-exec); no other one does.
        close_range(3, ~0U, 0);
        // The signal mask survives exec, so without this the reader would inherit whatever the
        // forking host thread had blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!Sanitized)
            setLimit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
        // The soft limit raises SIGXCPU; a reader that outlives it gets SIGKILL from the hard
        // limit a second later. Both are recognised below as running out of time.
        setLimit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
        setLimit(RLIMIT_STACK, limits.stackBytes, limits.stackBytes);
        setLimit(RLIMIT_CORE, 0, 0);
        execve(argv[0], argv, environ);
        // Reached only if `execve` failed. `_exit` skips the exit handlers and stdio buffers
        // copied from the host.
        _exit(127);
    }
    // Saved first, since the closes may overwrite `errno`. The parent must close its write end, or
    // the read loop would never see end of file.
    const int forkError = errno;
    ::close(out[1]);
    if (devNull >= 0)
        ::close(devNull);
    if (pid < 0) {
        ::close(out[0]);
        return QStringLiteral("the STEP reader could not be started (%1)")
            .arg(errnoText(forkError));
    }

    enum class Cut { No, TooLarge, TooLong } cut = Cut::No;
    const std::int64_t deadline = nowMs() + std::int64_t(limits.waitSeconds) * 1000;
    QByteArray got;
    char buffer[65536];
    for (;;) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) {
            cut = Cut::TooLong;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Waits at most a second at a time, which also keeps the value within an int; the loop
        // then checks the deadline again.
        const int r = poll(&p, 1, int(std::min<std::int64_t>(left, 1000)));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Tested before appending, so `got` never grows past the cap.
        if (got.size() + n > MaxAnswerBytes) {
            cut = Cut::TooLarge;
            break;
        }
        got.append(buffer, n);
    }
    ::close(out[0]);

    int status = 0;
    rusage usage{};
    bool ended = false;
    // Its stdout is closed: it ends at once, unless it closed it to stay behind.
    while (cut == Cut::No && !ended) {
        // With WNOHANG, 0 means the child still runs; the loop then checks the deadline and sleeps
        // a millisecond.
        const pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid)
            ended = true;
        else if (w < 0 && errno != EINTR)
            break;
        else if (nowMs() >= deadline)
            cut = Cut::TooLong;
        else
            usleep(1000);
    }
    if (!ended) {
        // An unreaped child keeps its pid, so the kill cannot hit another process. The blocking
        // wait then leaves no zombie.
        kill(pid, SIGKILL);
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    }
    // The cuts are reported before the status is looked at, which would otherwise show the host's
    // own SIGKILL as a crash.
    if (cut == Cut::TooLarge)
        return stopped +
               QStringLiteral("its answer is larger than %1 MB").arg(MaxAnswerBytes >> 20);
    if (cut == Cut::TooLong)
        return stopped + QStringLiteral("no answer after %1 s").arg(limits.waitSeconds);

    const std::int64_t cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // SIGKILL alone does not prove a timeout, so it counts as one only when the processor time
        // used has reached the limit.
        if (sig == SIGXCPU || (sig == SIGKILL && cpuSeconds >= limits.cpuSeconds))
            return stopped + QStringLiteral("out of time after %1 s of processor time")
                                 .arg(limits.cpuSeconds);
        const char *name = strsignal(sig);
        return stopped + QStringLiteral("it crashed (%1)")
                             .arg(name ? QString::fromLocal8Bit(name).toLower()
                                       : QStringLiteral("signal %1").arg(sig));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (code) {
    case 0:
        *answer = std::move(got);
        // Only exit code 0 hands over the bytes; for every other ending `answer` stays empty, as
        // cleared at the start.
        return QString();
    case ReaderOutOfMemory:
        return stopped + QStringLiteral("out of memory after %1").arg(sizeText(limits.memoryBytes));
    case ReaderOutOfStack:
        return stopped + QStringLiteral("out of stack after %1").arg(sizeText(limits.stackBytes));
    case 127:
        return QStringLiteral("the STEP reader could not be started (%1 cannot be run)")
            .arg(program);
    default:
        return stopped + QStringLiteral("it ended with exit code %1").arg(code);
    }
}

} // namespace sim::step

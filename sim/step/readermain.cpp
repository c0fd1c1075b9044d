// tralvex-step-reader: reads one STEP file for the host, in a process of its own with the limits
// the host set, and writes the product structure (or the reason the file is refused) to stdout
// in the answer form of productstructure.h.
//
//   tralvex-step-reader FILE
//
// Running out of memory or of stack ends it with the codes of readerprocess.h, which the host
// turns into the reason it gives; any other crash is the host's to report.
#include "productstructure.h"
#include "readerprocess.h"
#include "stepparse.h"

#include <QFile>

#include <Standard_OutOfMemory.hxx>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TRALVEX_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRALVEX_READER_SANITIZED 1
#endif
#endif

namespace {
volatile bool allocationFailed = false;
}

#ifndef TRALVEX_READER_SANITIZED
// The library and its parser meet a failed allocation in many ways (an exception it reports as
// a message, a parse that "fails", a null pointer): noting it here, where every allocation of
// the process passes, tells running out of memory from a broken file. A sanitizer brings its own.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);

void *malloc(std::size_t size)
{
    void *p = __libc_malloc(size);
    if (!p && size)
        allocationFailed = true;
    return p;
}

void *calloc(std::size_t count, std::size_t size)
{
    void *p = __libc_calloc(count, size);
    if (!p && count && size)
        allocationFailed = true;
    return p;
}

void *realloc(void *old, std::size_t size)
{
    void *p = __libc_realloc(old, size);
    if (!p && size)
        allocationFailed = true;
    return p;
}
}
#endif

namespace {

std::uintptr_t stackTop = 0;
std::uintptr_t stackLimit = 0;

// A fault within the stack's limit below where main began is the stack running out: say so by
// the exit code. Anything else crashes as it would have.
void onSegv(int signal, siginfo_t *info, void *)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    constexpr std::uintptr_t Guard = std::uintptr_t(1) << 20;
    if (stackTop != 0 && at < stackTop && stackTop - at <= stackLimit + Guard)
        _exit(sim::step::ReaderOutOfStack);
    std::signal(signal, SIG_DFL); // the fault recurs and ends the process as a crash
}

void watchStack()
{
    stackTop = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    stackLimit = limit.rlim_cur;
    // The handler needs a stack of its own: the thread's is the one that ran out.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    if (sigaltstack(&ss, nullptr) != 0)
        return;
    struct sigaction sa
    {
    };
    sa.sa_sigaction = &onSegv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

bool writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    watchStack();
    if (argc != 2) {
        static const char usage[] = "usage: tralvex-step-reader FILE\n";
        (void)!::write(2, usage, sizeof usage - 1);
        return 2;
    }
    QByteArray answer;
    try {
        sim::step::ProductStructure structure;
        const QString reason =
            sim::step::readProductStructure(QFile::decodeName(argv[1]), structure);
        answer = reason.isEmpty() ? sim::step::structureAnswer(structure)
                                  : sim::step::refusalAnswer(reason);
    } catch (const Standard_OutOfMemory &) {
        _exit(sim::step::ReaderOutOfMemory);
    } catch (const std::bad_alloc &) {
        _exit(sim::step::ReaderOutOfMemory);
    }
    // What was read with memory missing somewhere is no answer.
    if (allocationFailed)
        _exit(sim::step::ReaderOutOfMemory);
    // Ends without the library's teardown: nothing of it is needed any more, and a leak checker
    // of a sanitizer build would turn what the library never frees into an exit code.
    _exit(writeAll(answer) ? 0 : 1);
}

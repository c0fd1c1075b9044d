// Running the STEP reader (tralvex-step-reader) as a child of the host, under limits, so that a
// file that crashes or exhausts the reader costs the host one refused file, nothing more.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace sim::step {

// How the reader ends when it runs out of memory or of stack (it cannot say so on stdout).
enum ReaderExit : int { ReaderOutOfMemory = 3, ReaderOutOfStack = 4 };

struct ReaderLimits
{
    std::int64_t memoryBytes = std::int64_t(2) << 30; // address space
    // For a small file both times end below a client's call timeout (25 s for a plain bus call),
    // so the client that asked for a hostile one gets its refusal rather than a timeout.
    int cpuSeconds = 20; // processor time
    std::int64_t stackBytes = std::int64_t(64) << 20;
    int waitSeconds = 24; // wall-clock time, for a reader that neither works nor ends

    // The limits for a file of that many bytes. A valid file takes the reader time in proportion
    // to its size (about a third of a second of processor time a megabyte), so both times grow by
    // half a second a megabyte beyond 2 MB: the limits stop a file that is slow for its size,
    // not one that is merely large.
    static ReaderLimits forFileOf(std::int64_t bytes);
};

// Whether the memory limit holds in this build: a sanitizer's shadow memory needs more address
// space than any sensible limit, so sanitizer builds run the reader without it.
bool memoryLimitHolds();

// Runs `program FILE` with the limits (stdin from /dev/null, no descriptor of the host but
// stderr) and collects what it writes, at most MaxAnswerBytes. Returns "" with the answer, or
// the reason the reader gave none, as it follows the file's path in a refusal: "the STEP reader
// stopped: out of memory after 2 GB", "... it crashed (segmentation fault)", "the STEP reader
// could not be started (...)".
QString runReader(const QString &program, const QString &filePath, const ReaderLimits &limits,
                  QByteArray *answer);

} // namespace sim::step

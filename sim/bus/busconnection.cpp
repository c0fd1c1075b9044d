// Driving an sd-bus connection from Qt: notifiers on its fd, a timer for its timeouts.
#include "busconnection.h"

#include <poll.h>
#include <time.h>

namespace sim {

// Turns readiness of the bus socket and sd-bus timeouts into calls of pump(), which runs
// sd_bus_process() until nothing is left and then lets arm() set the write notifier and the timer
// for what sd-bus waits for next. A stop request or a failure leaves the loop early and skips
// arm(). After a failure or abandon(), m_closed turns pump() and flush() into no-ops, while the
// sd_bus reference is kept until the destructor.
BusConnection::BusConnection(sd_bus *bus, std::function<bool()> stop, QObject *parent)
    : QObject(parent), m_bus(bus), m_stop(std::move(stop))
{
    const int fd = sd_bus_get_fd(m_bus);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BusConnection::pump);
    if (fd >= 0) {
        m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        m_write->setEnabled(false);
        connect(m_read, &QSocketNotifier::activated, this, &BusConnection::pump);
        connect(m_write, &QSocketNotifier::activated, this, &BusConnection::pump);
    }
}

BusConnection::~BusConnection()
{
    // The notifiers must let go of the fd before sd-bus closes it.
    delete m_read;
    delete m_write;
    sd_bus_flush_close_unref(m_bus);
}

void BusConnection::pump()
{
    if (m_closed)
        return;
    for (;;) {
        if (m_stop && m_stop()) {
            // Leaving for good: what is still unread stays so.
            if (m_read)
                m_read->setEnabled(false);
            m_timer.stop();
            emit processed();
            return;
        }
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) {
            // Set before closed() is emitted, so a pump() called from a slot returns at once.
            m_closed = true;
            m_timer.stop();
            if (m_read)
                m_read->setEnabled(false);
            if (m_write)
                m_write->setEnabled(false);
            emit closed();
            return;
        }
        if (r == 0)
            break;
    }
    arm();
    emit processed();
}

void BusConnection::flush()
{
    if (!m_closed)
        sd_bus_flush(m_bus);
}

void BusConnection::abandon()
{
    m_closed = true;
    m_timer.stop();
    delete m_read;
    m_read = nullptr;
    delete m_write;
    m_write = nullptr;
    sd_bus_close(m_bus);
}

void BusConnection::arm()
{
    const int events = sd_bus_get_events(m_bus);
    if (m_write)
        m_write->setEnabled(events > 0 && (events & POLLOUT));

    // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, hence the same clock below;
    // UINT64_MAX means no timeout is pending.
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(m_bus, &due) < 0 || due == UINT64_MAX) {
        m_timer.stop();
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t now =
        std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
    // Rounded up so the timer does not fire before the timeout is due: 1500 us left gives 2 ms. A
    // time already past gives 0.
    const std::uint64_t ms = due > now ? (due - now + 999) / 1000 : 0;
    // The cap of an hour keeps the value within int; waking early only pumps and arms again.
    m_timer.start(int(ms > 3600000 ? 3600000 : ms));
}

} // namespace sim

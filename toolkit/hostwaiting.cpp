// The window's side of a host call that waits: painted, titled, not closed under the command.
#include "hostwaiting.h"

#include <QCoreApplication>
#include <QEvent>

namespace toolkit {

QString notAnsweringTitle(const QString &caption)
{
    return caption + QStringLiteral(" - Tralvex is not answering");
}

void keepPaintedWhileWaiting(QWidget *window, const QString &caption,
                             std::chrono::milliseconds waited)
{
    if (window && waited >= NotAnsweringAfter)
        window->setWindowTitle(notAnsweringTitle(caption));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Refuses to close the window while a call waits: the window's command is still running.
class WindowTransport::CloseGuard : public QObject
{
  public:
    explicit CloseGuard(const WindowTransport &transport) : m_transport(transport) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_transport.calling()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    const WindowTransport &m_transport;
};

// One call on its way; the last one to end puts the caption back.
class WindowTransport::Calling
{
  public:
    explicit Calling(WindowTransport &t) : m_t(t) { ++m_t.m_calls; }
    ~Calling()
    {
        if (--m_t.m_calls > 0 || !m_t.m_saidNotAnswering)
            return;
        m_t.m_saidNotAnswering = false;
        if (m_t.m_window)
            m_t.m_window->setWindowTitle(m_t.m_caption);
    }
    Calling(const Calling &) = delete;
    Calling &operator=(const Calling &) = delete;

  private:
    WindowTransport &m_t;
};

WindowTransport::WindowTransport(QWidget *window, QString caption,
                                 std::shared_ptr<host::Transport> inner)
    : m_window(window), m_caption(std::move(caption)), m_inner(std::move(inner)),
      m_closeGuard(std::make_unique<CloseGuard>(*this))
{
    if (m_window)
        m_window->installEventFilter(m_closeGuard.get());
    m_inner->setWhileWaiting([this](std::chrono::milliseconds waited) { this->waiting(waited); });
}

WindowTransport::~WindowTransport()
{
    // The inner transport may outlive this one.
    m_inner->setWhileWaiting({});
    if (m_window)
        m_window->removeEventFilter(m_closeGuard.get());
}

void WindowTransport::waiting(std::chrono::milliseconds waited)
{
    if (waited >= NotAnsweringAfter)
        m_saidNotAnswering = true;
    keepPaintedWhileWaiting(m_window, m_caption, waited);
    if (whileWaiting())
        whileWaiting()(waited);
}

host::HostResult<host::Handle> WindowTransport::createObject(const QString &className)
{
    const Calling calling(*this);
    return m_inner->createObject(className);
}

host::HostResult<host::Value> WindowTransport::invoke(const host::Call &call)
{
    const Calling calling(*this);
    return m_inner->invoke(call);
}

std::vector<host::HostResult<host::Value>>
WindowTransport::invokeAll(std::span<const host::Call> calls)
{
    const Calling calling(*this);
    return m_inner->invokeAll(calls);
}

} // namespace toolkit

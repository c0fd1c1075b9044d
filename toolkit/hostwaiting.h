// What a window does while a host call waits: it stays painted and, after a second, its title
// says that Tralvex is not answering; the caption comes back when the call ends.
#pragma once

#include "transport.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

namespace toolkit {

// A call that has waited this long is said in the window's title not to be answered.
inline constexpr std::chrono::milliseconds NotAnsweringAfter{1000};

// "BOM Wizard - Tralvex is not answering" for the caption "BOM Wizard".
QString notAnsweringTitle(const QString &caption);

// One run of a transport's waiting hook for a window: once the call has waited a second, the
// window's title is notAnsweringTitle(caption); then the events waiting are handled, except user
// input, which waits until the command has ended, so no second command starts inside the first.
void keepPaintedWhileWaiting(QWidget *window, const QString &caption,
                             std::chrono::milliseconds waited);

// The transport a window's commands use: every call goes to the inner transport, whose waiting
// hook this one takes for as long as it lives. While a call waits the window is kept painted
// (keepPaintedWhileWaiting), and a request to close it is refused, because the command that waits
// is still running in it; when the call ends, answered or failed, the window's caption is back.
// A hook set on this transport runs after the window's.
class WindowTransport : public host::Transport
{
  public:
    // window: whose title shows the wait; caption: its title otherwise. The window may go first.
    WindowTransport(QWidget *window, QString caption, std::shared_ptr<host::Transport> inner);
    ~WindowTransport() override;
    WindowTransport(const WindowTransport &) = delete;
    WindowTransport &operator=(const WindowTransport &) = delete;

    // Whether a call is on its way now.
    bool calling() const { return m_calls > 0; }

    host::HostResult<host::Handle> createObject(const QString &className) override;
    host::HostResult<host::Value> invoke(const host::Call &call) override;
    std::vector<host::HostResult<host::Value>>
    invokeAll(std::span<const host::Call> calls) override;

  private:
    class CloseGuard;
    class Calling;
    void waiting(std::chrono::milliseconds waited);

    QPointer<QWidget> m_window;
    QString m_caption;
    std::shared_ptr<host::Transport> m_inner;
    std::unique_ptr<CloseGuard> m_closeGuard;
    int m_calls = 0;
    bool m_saidNotAnswering = false;
};

// The window's transport over the one it was given.
inline std::shared_ptr<host::Transport> windowTransport(QWidget *window, const QString &caption,
                                                        std::shared_ptr<host::Transport> inner)
{
    return std::make_shared<WindowTransport>(window, caption, std::move(inner));
}

} // namespace toolkit

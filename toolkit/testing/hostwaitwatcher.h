// For the tools' window tests: what a window did while its command waited for the host.
#pragma once

#include "../hostwaiting.h"

#include <QEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace toolkit::testing {

// Watches a window's titles, and while its title says that Tralvex is not answering, asks it
// to repaint and counts its paints and the ticks of a 50 ms timer: both come only from a window
// that goes on handling events during the wait.
class HostWaitWatcher : public QObject
{
  public:
    HostWaitWatcher(QWidget *window, QString caption)
        : m_window(window), m_waitingTitle(notAnsweringTitle(caption))
    {
        window->installEventFilter(this);
        m_ticker.setInterval(50);
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            ++ticksWhileWaiting;
            m_window->update();
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::WindowTitleChange) {
            const QString title = m_window->windowTitle();
            titles << title;
            m_waiting = title == m_waitingTitle;
            if (m_waiting) {
                m_window->update();
                m_ticker.start();
            } else {
                m_ticker.stop();
            }
        } else if (event->type() == QEvent::Paint && m_waiting) {
            ++paintsWhileWaiting;
        }
        return false;
    }

    // Every title the window took, in order.
    QStringList titles;
    int paintsWhileWaiting = 0;
    int ticksWhileWaiting = 0;

  private:
    QWidget *m_window;
    QString m_waitingTitle;
    bool m_waiting = false;
    QTimer m_ticker;
};

} // namespace toolkit::testing

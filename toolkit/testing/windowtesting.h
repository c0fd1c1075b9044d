// Helpers for the tools' window tests: their controls by name, and real modal message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace toolkit::testing {

// The window's control of that name and class; a test without it cannot go on.
template <typename T = QWidget> T *findControl(const QWidget *window, const char *name)
{
    auto *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Stands in for the user before a real modal message box: polls for it from the event loop the
// box runs, and once it is up runs onBox, which reads it and closes it. Stops after the first box
// or after giveUpAfterPolls polls without one (0: polls until destroyed).
class ModalBoxAnswerer : public QObject
{
  public:
    explicit ModalBoxAnswerer(std::function<void(QMessageBox *)> onBox, int intervalMs = 10,
                              int giveUpAfterPolls = 0)
        : m_onBox(std::move(onBox)), m_giveUpAfterPolls(giveUpAfterPolls)
    {
        m_poll.setInterval(intervalMs);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                if (m_giveUpAfterPolls > 0 && ++m_polls > m_giveUpAfterPolls)
                    m_poll.stop();
                return;
            }
            m_poll.stop();
            m_onBox(box);
        });
        m_poll.start();
    }

  private:
    std::function<void(QMessageBox *)> m_onBox;
    int m_giveUpAfterPolls;
    int m_polls = 0;
    QTimer m_poll;
};

} // namespace toolkit::testing

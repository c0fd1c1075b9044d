// The hourglass over the whole application for the life of a command, restored on every way out.
#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace toolkit {

class ApplicationBusyCursor
{
  public:
    ApplicationBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~ApplicationBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    ApplicationBusyCursor(const ApplicationBusyCursor &) = delete;
    ApplicationBusyCursor &operator=(const ApplicationBusyCursor &) = delete;
};

// Whether the application shows the hourglass now: for tests and for the routines' views.
inline bool applicationIsBusy()
{
    const QCursor *c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

} // namespace toolkit

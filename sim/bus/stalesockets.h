// Direct sockets left behind by hosts that were killed before they could remove them.
#pragma once

#include <QByteArray>
#include <QStringList>

namespace sim {

// In the host's socket folder, removes every "automation-<pid>.sock" whose process no longer
// exists and on which a connect is refused: nobody listens there any more. A socket of a live
// process (a host that is starting up) or one that still takes connections stays. Returns the
// names removed.
QStringList removeStaleSockets(const QByteArray &dir);

} // namespace sim

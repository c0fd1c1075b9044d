// UpdateBlock: writes the three sizes into the sample block part, rebuilds, saves and closes it,
// and tells the host to exit.
#pragma once

#include "hostmessages.h"
#include "hostobjects.h"

#include <QString>

#include <memory>
#include <optional>

namespace parametric {

// The folder of the sample part, as the host spells paths.
inline const QString SampleFolder = QStringLiteral("C:\\tralvex\\samples\\visualbasic\\parametric");
// Appended to the folder: it brings the separating backslash.
inline const QString PathSuffix = QStringLiteral("\\Parametric.TRXMOD");
// The part's title, by which the host activates and closes it.
inline const QString DocumentName = QStringLiteral("Parametric.TRXMOD");

// The named dimensions the X, Y and Z sizes go to.
inline const QString XDimension = QStringLiteral("XValue@Sketch1");
inline const QString YDimension = QStringLiteral("YValue@Sketch1");
inline const QString ZDimension = QStringLiteral("ZValue@Base-Extrude");

// The full path given to OpenDoc: the folder directly followed by the suffix.
QString samplePath();

// Runs the whole update on a new application object made on transport: OpenDoc, ActivateDoc,
// each dimension's Parameter lookup directly followed by its SystemValue, EditRebuild, Save,
// CloseDoc, ExitApp. The values go to the host unchanged.
//
// Returns nothing when the update ran to its end, else what the user reads about the step
// where it stopped; nothing after that step is sent. It stops when the application object cannot
// be made, a call fails or answers with a value of the wrong kind, OpenDoc, ActivateDoc or a
// Parameter lookup yields no object, or Save answers false. The results of EditRebuild, CloseDoc
// and ExitApp are not looked at.
std::optional<toolkit::UserMessage> UpdateBlock(double X, double Y, double Z,
                                                const std::shared_ptr<host::Transport> &transport);

} // namespace parametric

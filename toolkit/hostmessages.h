// What a user reads when the host fails a command: a sentence in the user's words, with the call
// and the transport's raw text kept apart for the box's details.
#pragma once

#include "hostvalue.h"

#include <QString>

namespace toolkit {

struct UserMessage
{
    // What the box says: what happened, what the user was doing, how far it got.
    QString text;
    // The host call and the raw detail, for "Show Details..."; empty when there are none.
    QString details;
};

// error: the failure. activity: what was going on, in the user's words, as it reads after
// "while": "the bill of materials was being read". progress: how far it got, as it reads after a
// comma: "after 45,745 components"; may be empty.
//
// "Tralvex stopped answering while the bill of materials was being read, after 45,745
// components." A host that could not be started is said so without the activity, which had not
// begun.
UserMessage hostFailureMessage(const host::HostError &error, const QString &activity,
                               const QString &progress = QString());

// "after 45,745 components", "after 1 component": the count grouped by thousands with commas.
QString afterCount(long long count, const QString &singular, const QString &plural);

// The box's details of a failure: "Call: Component#17.GetChildren" and the raw detail, one per
// line, each left out when empty.
QString failureDetails(const host::HostError &error);

} // namespace toolkit

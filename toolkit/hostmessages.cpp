// The sentences every tool shows for a failed host call.
#include "hostmessages.h"

namespace toolkit {

namespace {

// What happened, as the start of a sentence that goes on with " while ...".
QString whatHappened(host::HostErrorCode code)
{
    switch (code) {
    case host::HostErrorCode::NotRunning:
        return QStringLiteral("Tralvex is not running and could not be started");
    case host::HostErrorCode::HostGone:
        return QStringLiteral("Tralvex stopped answering");
    case host::HostErrorCode::Timeout:
        return QStringLiteral("Tralvex did not answer in time");
    case host::HostErrorCode::StaleObject:
        return QStringLiteral("An item of the Tralvex model went away");
    case host::HostErrorCode::UnknownMember:
    case host::HostErrorCode::BadArguments:
        return QStringLiteral("Tralvex refused a request of this tool");
    case host::HostErrorCode::WrongReplyType:
        return QStringLiteral("Tralvex gave an answer this tool does not understand");
    case host::HostErrorCode::Failed:
        break;
    }
    return QStringLiteral("Tralvex reported an error");
}

} // namespace

QString afterCount(long long count, const QString &singular, const QString &plural)
{
    QString digits = QString::number(count < 0 ? -count : count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    if (count < 0)
        digits.prepend(QLatin1Char('-'));
    return QStringLiteral("after %1 %2").arg(digits, count == 1 ? singular : plural);
}

QString failureDetails(const host::HostError &error)
{
    QStringList lines;
    if (!error.member.isEmpty()) {
        const QString call =
            error.object.isEmpty() ? error.member : error.object + QLatin1Char('.') + error.member;
        lines << QStringLiteral("Call: ") + call;
    }
    if (!error.detail.isEmpty())
        lines << error.detail;
    return lines.join(QLatin1Char('\n'));
}

UserMessage hostFailureMessage(const host::HostError &error, const QString &activity,
                               const QString &progress)
{
    QString text = whatHappened(error.code);
    // Nothing had begun when the host could not be started: no activity, no progress.
    if (error.code != host::HostErrorCode::NotRunning) {
        if (!activity.isEmpty())
            text += QStringLiteral(" while ") + activity;
        if (!progress.isEmpty())
            text += QStringLiteral(", ") + progress;
    }
    text += QLatin1Char('.');
    return {text, failureDetails(error)};
}

} // namespace toolkit

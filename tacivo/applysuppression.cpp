// ApplySuppression: the walk over the part's features, one matching feature at a time.
#include "applysuppression.h"

#include "hostmessages.h"

#include "busycursor.h"
#include "casefolding.h"
#include "hostobjects.h"
#include "together.h"

#include <QHash>

namespace tacivo {

using host::HostError;
using host::HostResult;
using host::Member;

namespace {

const QString ErrorTitle = QStringLiteral("Error");
const QString CompleteTitle = QStringLiteral("Complete");
const QString SelectionType = QStringLiteral("BODYFEATURE");

std::optional<Member> editMemberOf(const QString &action)
{
    if (action == SuppressAction)
        return Member::DocumentEditSuppress;
    if (action == UnsuppressAction)
        return Member::DocumentEditUnSuppress;
    if (action == UnsuppressWDependentsAction)
        return Member::DocumentEditUnsuppressDependent;
    return std::nullopt;
}

// What the command was doing, in the words of the failure box.
QString activityOf(const QString &action)
{
    if (action == SuppressAction)
        return QStringLiteral("the matching features were being suppressed");
    if (action == UnsuppressAction)
        return QStringLiteral("the matching features were being unsuppressed");
    return QStringLiteral("the matching features and their dependents were being unsuppressed");
}

// How far the walk got: "after 3 features were changed", or "before any feature was changed"
// (with inFlight: "before any other feature was changed").
QString progressOf(long long changed, bool inFlight)
{
    if (changed == 0)
        return inFlight ? QStringLiteral("before any other feature was changed")
                        : QStringLiteral("before any feature was changed");
    return toolkit::afterCount(changed, QStringLiteral("feature was changed"),
                               QStringLiteral("features were changed"));
}

// The box of a host failure: what failed, how many features it had changed, and that the part
// was not rebuilt; the call and the raw detail behind "Show Details...". inFlight names the
// feature whose selection or edit got no answer in time: the host may have changed it all the
// same, after the count.
void reportFailure(MessageBoxes &boxes, const HostError &error, const QString &action,
                   long long changed, const QString &inFlight = QString())
{
    const toolkit::UserMessage message = toolkit::hostFailureMessage(
        error, activityOf(action), progressOf(changed, !inFlight.isNull()));
    QString text = message.text;
    if (!inFlight.isNull())
        text += (changed == 0 ? QStringLiteral(" \"%1\" may have been changed.")
                              : QStringLiteral(" \"%1\" may have been changed as well."))
                    .arg(inFlight);
    // Nothing had begun when the host could not be reached; otherwise the part is as it was left.
    if (error.code != host::HostErrorCode::NotRunning)
        text += QStringLiteral(" The part was not rebuilt.");
    boxes.showDetailed(text, ErrorTitle, MessageStyle::Exclamation, message.details);
}

void reportRebuildFailure(MessageBoxes &boxes, const HostError &error, long long changed)
{
    const toolkit::UserMessage message = toolkit::hostFailureMessage(
        error, QStringLiteral("the part was being rebuilt"), progressOf(changed, false));
    boxes.showDetailed(message.text, ErrorTitle, MessageStyle::Exclamation, message.details);
}

// The box of a feature list that runs in a circle: the feature met again, by the name it had the
// first time, and how far the walk had got.
void reportCycle(MessageBoxes &boxes, const QString &again, const HostError &error,
                 long long changed)
{
    boxes.showDetailed(QStringLiteral("The feature \"%1\" comes again in the list of features "
                                      "Tralvex answered, so the walk would never end; it stopped "
                                      "%2. The part was not rebuilt.")
                           .arg(again, progressOf(changed, false)),
                       ErrorTitle, MessageStyle::Exclamation, toolkit::failureDetails(error));
}

} // namespace

NameFilter::NameFilter(const QString &searchText) : m_folded(fullCaseFolded(searchText)) {}

bool NameFilter::matches(const QString &name) const
{
    return !name.isEmpty() && fullCaseFolded(name).contains(m_folded);
}

bool NameMatches(const QString &name, const QString &searchText)
{
    return NameFilter(searchText).matches(name);
}

QString CompletionMessage(const QString &action, long long count)
{
    const QString features = QStringLiteral(" feature(s)");
    if (action == UnsuppressWDependentsAction)
        return QStringLiteral("Unsuppressed ") + host::SignedText(count) + features +
               QLatin1Char('\n') + QStringLiteral("and their dependents");
    return action + QStringLiteral("ed ") + host::SignedText(count) + features;
}

void ApplySuppression(const QString &searchText, const QString &action,
                      const std::shared_ptr<host::Transport> &transport, MessageBoxes &boxes)
{
    const std::optional<Member> edit = editMemberOf(action);
    if (!edit)
        return;
    // Restored when the command ends, whichever way it ends.
    const toolkit::ApplicationBusyCursor busy;

    // Not held in 16 bits: a part may have more than 32767 matching features.
    long long count = 0;
    // Matches whose selection and edit the host took: what a failure leaves changed.
    long long changed = 0;

    const auto attached = host::AttachToHost(transport);
    if (!attached)
        return reportFailure(boxes, attached.error(), action, changed);
    const host::HostDocument &doc = attached->doc;
    if (doc.isEmpty())
        return;

    const auto type = doc.GetType();
    if (!type)
        return reportFailure(boxes, type.error(), action, changed);
    if (*type != host::DocPart) {
        boxes.show(QStringLiteral("Only Allowed on Parts"), ErrorTitle, MessageStyle::Ok);
        return;
    }

    const auto first = doc.FirstFeature();
    if (!first)
        return reportFailure(boxes, first.error(), action, changed);

    const NameFilter filter(searchText);
    // The first name is asked alone; every later one travels with the calls before it, on the
    // feature the step to the next one yields, so each feature takes one exchange with the host.
    host::HostFeature current = *first;
    HostResult<QString> name = current.isEmpty() ? QString() : current.Name();
    // The features walked so far, by handle, with their names: a host may answer a next feature
    // that came before, and the walk would go round for ever.
    QHash<QByteArray, QString> walked;
    while (!current.isEmpty()) {
        if (!name)
            return reportFailure(boxes, name.error(), action, changed);
        walked.insert(current.handle().path(), *name);

        host::Together together(transport);
        host::Future<host::Done> selected;
        host::Future<host::Done> edited;
        const bool matches = filter.matches(*name);
        if (matches) {
            // The selection, the edit, the step to the next feature and its name need no answer
            // in between.
            selected = together.call<host::Done>(doc, Member::DocumentSelectByID,
                                                 {*name, SelectionType, 0.0, 0.0, 0.0});
            edited = together.call<host::Done>(doc, *edit);
        }
        const auto next = together.call<host::HostFeature>(current, Member::FeatureGetNextFeature);
        const auto nextName = together.call<QString>(next, Member::FeatureName);
        together.send();
        if (matches) {
            ++count;
            // Without an answer in time the host may still have taken the selection and the edit.
            const auto inFlight = [&](const HostError &e) {
                return e.code == host::HostErrorCode::Timeout ? *name : QString();
            };
            if (const auto r = together.result(selected); !r)
                return reportFailure(boxes, r.error(), action, changed, inFlight(r.error()));
            if (const auto r = together.result(edited); !r)
                return reportFailure(boxes, r.error(), action, changed, inFlight(r.error()));
            ++changed;
        }
        auto nextFeature = together.result(next);
        if (!nextFeature)
            return reportFailure(boxes, nextFeature.error(), action, changed);
        if (const auto again = walked.constFind(nextFeature->handle().path());
            again != walked.cend()) {
            const host::Call step = host::callOf(current.handle(), Member::FeatureGetNextFeature);
            return reportCycle(
                boxes, again.value(),
                HostError::wrongReplyType(step, QStringLiteral("answered %1, which came before")
                                                    .arg(nextFeature->handle().displayName())),
                changed);
        }
        current = std::move(nextFeature).value();
        name = together.result(nextName);
    }

    if (count == 0)
        return;
    boxes.show(CompletionMessage(action, count), CompleteTitle, MessageStyle::Ok);
    if (const auto rebuilt = doc.EditRebuild(); !rebuilt)
        return reportRebuildFailure(boxes, rebuilt.error(), changed);
}

} // namespace tacivo

// ApplySuppression: the walk over the part's features, one matching feature at a time.
#include "applysuppression.h"

#include "hostmessages.h"

#include "busycursor.h"
#include "casefolding.h"
#include "hostobjects.h"
#include "together.h"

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

// The box of a host failure: what failed, how many features it had changed, and that the part
// was not rebuilt; the call and the raw detail behind "Show Details...".
void reportFailure(MessageBoxes &boxes, const HostError &error, const QString &action,
                   long long changed, bool rebuilding = false)
{
    const QString progress =
        changed == 0 ? QStringLiteral("before any feature was changed")
                     : toolkit::afterCount(changed, QStringLiteral("feature was changed"),
                                           QStringLiteral("features were changed"));
    const toolkit::UserMessage message = toolkit::hostFailureMessage(
        error, rebuilding ? QStringLiteral("the part was being rebuilt") : activityOf(action),
        progress);
    // Nothing had begun when the host could not be reached; otherwise the part is as it was left.
    const bool begun = error.code != host::HostErrorCode::NotRunning;
    boxes.showDetailed(message.text + (begun && !rebuilding
                                           ? QStringLiteral(" The part was not rebuilt.")
                                           : QString()),
                       ErrorTitle, MessageStyle::Exclamation, message.details);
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
    while (!current.isEmpty()) {
        if (!name)
            return reportFailure(boxes, name.error(), action, changed);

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
            if (const auto r = together.result(selected); !r)
                return reportFailure(boxes, r.error(), action, changed);
            if (const auto r = together.result(edited); !r)
                return reportFailure(boxes, r.error(), action, changed);
            ++changed;
        }
        auto nextFeature = together.result(next);
        if (!nextFeature)
            return reportFailure(boxes, nextFeature.error(), action, changed);
        current = std::move(nextFeature).value();
        name = together.result(nextName);
    }

    if (count == 0)
        return;
    boxes.show(CompletionMessage(action, count), CompleteTitle, MessageStyle::Ok);
    if (const auto rebuilt = doc.EditRebuild(); !rebuilt)
        return reportFailure(boxes, rebuilt.error(), action, changed, true);
}

} // namespace tacivo

// RunBom: the steps of one scan, from attaching to the last line.
#include "bomsub.h"

#include "hostmessages.h"
#include "traverseassysub.h"

namespace bom {

namespace {
const QString BoxTitle = QStringLiteral("BOM");
const QString Activity = QStringLiteral("the bill of materials was being read");
} // namespace

// Cuts at the last dot, so "Gear.v2.TRXASM" gives "Gear.v2". A title without a dot loses its last
// four characters instead, and one of four characters or fewer gives an empty text.
QString TitleWithoutExtension(const QString &title)
{
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return title.left(dot);
    return title.size() > 4 ? title.left(title.size() - 4) : QString();
}

// Returns nothing: the outcome is in ScanDone, and the reason for a failure has been shown in a
// box by then. The caller begins the output before this call and ends it afterwards, whatever the
// outcome.
void BOMSub::RunBom(std::int16_t mode, const std::shared_ptr<host::Transport> &transport,
                    MessageBoxes &boxes, int useFullComponentName, ScanProgress *progress)
{
    // The same object can run several scans, so the count starts again here.
    componentLines = 0;
    // Set once the root component is about to be walked; before that, a failure message has no
    // count of components to mention.
    bool walking = false;
    // A failed scan leaves no part of a bill behind that could pass for a whole one.
    auto fail = [&](const host::HostError &error) {
        const QString progress =
            walking && componentLines > 0
                ? toolkit::afterCount(componentLines, QStringLiteral("component"),
                                      QStringLiteral("components"))
                : QString();
        const toolkit::UserMessage message = toolkit::hostFailureMessage(error, Activity, progress);
        // Abandoned before the box is shown, because the sentence it may return is added to the
        // same message.
        const QString leftEmpty = m_output.abandon();
        boxes.showDetailed(message.text +
                               (leftEmpty.isEmpty() ? QString() : QLatin1Char(' ') + leftEmpty),
                           BoxTitle, MessageStyle::Exclamation, message.details);
        ScanDone = false;
    };

    m_output.OutputMode = mode;
    // Dropped before attaching, so that a failed attempt doesn't leave the application object of
    // an earlier scan in place.
    application = host::HostApplication();
    auto app = host::createHostApplication(transport);
    if (!app)
        return fail(app.error());
    application = app.value();

    auto doc = application.ActiveDoc();
    if (!doc)
        return fail(doc.error());
    // An empty document is a valid answer meaning that none is active, so it gets its own sentence
    // and not the one for a failed host call.
    if (doc->isEmpty()) {
        boxes.show(
            QStringLiteral("No document loaded or program attaching to different Tralvex session!"),
            BoxTitle, MessageStyle::Exclamation);
        ScanDone = false;
        return;
    }

    Indent = 4;
    TreeLevel = 0;
    auto title = doc->GetTitle();
    if (!title)
        return fail(title.error());
    auto type = doc->GetType();
    if (!type)
        return fail(type.error());
    // Checked before the first OutputTo, so a part or a drawing gets no heading lines.
    if (*type != host::DocAssembly) {
        boxes.show(QStringLiteral("This program only works with assemblies."), BoxTitle,
                   MessageStyle::Exclamation);
        ScanDone = false;
        return;
    }

    m_output.ScreenText.clear();
    // Three heading lines come before the components: for "Gearbox.TRXASM" they are "ASSEMBLY
    // NAME: Gearbox", an empty line and "Level".
    m_output.OutputTo(QString(), QString(),
                      QStringLiteral("ASSEMBLY NAME: ") + TitleWithoutExtension(*title));
    m_output.OutputTo(QString(), QString(), QString());
    m_output.OutputTo(QString(), QString(), QStringLiteral("Level"));

    auto config = doc->GetActiveConfiguration();
    if (!config)
        return fail(config.error());
    // The call itself succeeded here, so an error is built by hand to send this case through fail
    // like the others.
    if (config->isEmpty()) {
        fail(host::HostError::wrongReplyType(
            host::callOf(doc->handle(), host::Member::DocumentGetActiveConfiguration),
            QStringLiteral("the assembly has no active configuration")));
        return;
    }
    auto root = config->GetRootComponent();
    if (!root)
        return fail(root.error());
    // An assembly without a root component is no failure: the bill then consists of its heading,
    // and the scan still counts as done.
    if (!root->isEmpty()) {
        walking = true;
        // Tells the two kinds of error apart by being null or not, so a looping component whose
        // name is empty but not null is still reported as a loop.
        QString ownAncestor;
        if (auto err = TraverseAssy(*this, *root, useFullComponentName, progress, &ownAncestor)) {
            if (ownAncestor.isNull())
                return fail(*err);
            // Not a failure of the host's to put in its words: the tree it answered has a loop.
            const QString leftEmpty = m_output.abandon();
            boxes.showDetailed(
                QStringLiteral("The component \"%1\" is its own ancestor in the tree Tralvex "
                               "answered, so the bill of materials would never end; the scan "
                               "stopped %2.")
                        .arg(ownAncestor,
                             toolkit::afterCount(componentLines, QStringLiteral("component"),
                                                 QStringLiteral("components"))) +
                    (leftEmpty.isEmpty() ? QString() : QLatin1Char(' ') + leftEmpty),
                BoxTitle, MessageStyle::Exclamation, toolkit::failureDetails(*err));
            ScanDone = false;
            return;
        }
    }
    // OutputTo's calls above are not checked one by one; a failure is kept in m_output and
    // reported here once, after the walk.
    if (m_output.failed()) {
        m_output.reportFailure(boxes);
        ScanDone = false;
        return;
    }
    // The only place that sets it to true; each earlier return leaves it false.
    ScanDone = true;
}

} // namespace bom

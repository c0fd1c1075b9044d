// UpdateBlock: the fixed sequence of host calls that resizes the sample block.
#include "updateblock.h"

namespace parametric {

QString samplePath()
{
    return SampleFolder + PathSuffix;
}

std::optional<toolkit::UserMessage> UpdateBlock(double X, double Y, double Z,
                                                const std::shared_ptr<host::Transport> &transport)
{
    using host::HostDocument;
    using host::Member;
    // A failed step, in the user's words: what Tralvex was doing when it failed.
    const auto failed = [](const host::HostError &error, const QString &activity) {
        return toolkit::hostFailureMessage(error, activity);
    };
    const auto stopped = [](const QString &text) { return toolkit::UserMessage{text, {}}; };

    // A new application object each time: the previous update told its host to exit, and the
    // creation starts a new one.
    auto app = host::createHostApplication(transport);
    if (!app)
        return failed(app.error(), QStringLiteral("the sample part was being opened"));

    const QString path = samplePath();
    auto opened = app->OpenDoc(path, host::DocPart);
    if (!opened)
        return failed(opened.error(), QStringLiteral("the sample part was being opened"));
    if (opened->isEmpty())
        return stopped(QStringLiteral("The sample part %1 could not be opened.").arg(path));

    auto activated = app->ActivateDoc(DocumentName);
    if (!activated)
        return failed(activated.error(), QStringLiteral("the sample part was being activated"));
    if (activated->isEmpty())
        return stopped(
            QStringLiteral("Tralvex could not activate the sample part %1.").arg(DocumentName));
    const HostDocument doc = std::move(activated).value();

    const struct
    {
        const QString &name;
        double value;
    } sizes[] = {{XDimension, X}, {YDimension, Y}, {ZDimension, Z}};
    for (const auto &size : sizes) {
        auto parameter = doc.Parameter(size.name);
        if (!parameter)
            return failed(parameter.error(),
                          QStringLiteral("the dimension %1 was being looked up").arg(size.name));
        if (parameter->isEmpty())
            return stopped(
                QStringLiteral("The sample part has no dimension \"%1\".").arg(size.name));
        if (auto set = parameter->setSystemValue(size.value); !set)
            return failed(set.error(),
                          QStringLiteral("the dimension %1 was being set").arg(size.name));
    }

    if (auto rebuilt = doc.EditRebuild(); !rebuilt)
        return failed(rebuilt.error(), QStringLiteral("the block was being rebuilt"));

    // Save's answer matters: a part that was not saved must not be reported as changed.
    const host::Call save = host::callOf(doc.handle(), Member::DocumentSave);
    auto saved = host::asBool(save, transport->invoke(save));
    if (!saved)
        return failed(saved.error(), QStringLiteral("the sample part was being saved"));
    if (!*saved)
        return stopped(QStringLiteral("Tralvex could not save the sample part %1.").arg(path));

    if (auto closed = app->CloseDoc(DocumentName); !closed)
        return failed(closed.error(), QStringLiteral("the sample part was being closed"));
    if (auto exited = app->ExitApp(); !exited)
        return failed(exited.error(), QStringLiteral("it was being asked to shut down"));
    return std::nullopt;
}

} // namespace parametric

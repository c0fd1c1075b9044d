// UpdateBlock: the fixed sequence of host calls that resizes the sample block.
#include "updateblock.h"

namespace parametric {

QString samplePath()
{
    return SampleFolder + PathSuffix;
}

std::optional<QString> UpdateBlock(double X, double Y, double Z,
                                   const std::shared_ptr<host::Transport> &transport)
{
    using host::HostDocument;
    using host::Member;

    // A new application object each time: the previous update told its host to exit, and the
    // creation starts a new one.
    auto app = host::createHostApplication(transport);
    if (!app)
        return app.error().sentence;

    const QString path = samplePath();
    auto opened = app->OpenDoc(path, host::DocPart);
    if (!opened)
        return opened.error().sentence;
    if (opened->isEmpty())
        return QStringLiteral("The sample part %1 could not be opened.").arg(path);

    auto activated = app->ActivateDoc(DocumentName);
    if (!activated)
        return activated.error().sentence;
    if (activated->isEmpty())
        return QStringLiteral("Tralvex could not activate the sample part %1.").arg(DocumentName);
    const HostDocument doc = std::move(activated).value();

    const struct
    {
        const QString &name;
        double value;
    } sizes[] = {{XDimension, X}, {YDimension, Y}, {ZDimension, Z}};
    for (const auto &size : sizes) {
        auto parameter = doc.Parameter(size.name);
        if (!parameter)
            return parameter.error().sentence;
        if (parameter->isEmpty())
            return QStringLiteral("The sample part has no dimension \"%1\".").arg(size.name);
        if (auto set = parameter->setSystemValue(size.value); !set)
            return set.error().sentence;
    }

    if (auto rebuilt = doc.EditRebuild(); !rebuilt)
        return rebuilt.error().sentence;

    // Save's answer matters: a part that was not saved must not be reported as changed.
    const host::Call save = host::callOf(doc.handle(), Member::DocumentSave);
    auto saved = host::asBool(save, transport->invoke(save));
    if (!saved)
        return saved.error().sentence;
    if (!*saved)
        return QStringLiteral("Tralvex could not save the sample part %1.").arg(path);

    if (auto closed = app->CloseDoc(DocumentName); !closed)
        return closed.error().sentence;
    if (auto exited = app->ExitApp(); !exited)
        return exited.error().sentence;
    return std::nullopt;
}

} // namespace parametric

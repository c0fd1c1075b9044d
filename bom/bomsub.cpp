// RunBom: the steps of one scan, from attaching to the last line.
#include "bomsub.h"

#include "traverseassysub.h"

namespace bom {

namespace {
const QString BoxTitle = QStringLiteral("BOM");
}

QString TitleWithoutExtension(const QString &title)
{
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return title.left(dot);
    return title.size() > 4 ? title.left(title.size() - 4) : QString();
}

void BOMSub::RunBom(std::int16_t mode, const std::shared_ptr<host::Transport> &transport,
                    MessageBoxes &boxes, int useFullComponentName, ScanProgress *progress)
{
    auto fail = [&](const host::HostError &error) {
        boxes.show(error.sentence, BoxTitle, MessageStyle::Exclamation);
        ScanDone = false;
    };

    m_output.OutputMode = mode;
    application = host::HostApplication();
    auto app = host::createHostApplication(transport);
    if (!app)
        return fail(app.error());
    application = app.value();

    auto doc = application.ActiveDoc();
    if (!doc)
        return fail(doc.error());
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
    if (*type != host::DocAssembly) {
        boxes.show(QStringLiteral("This program only works with assemblies."), BoxTitle,
                   MessageStyle::Exclamation);
        ScanDone = false;
        return;
    }

    m_output.ScreenText.clear();
    m_output.OutputTo(QString(), QString(),
                      QStringLiteral("ASSEMBLY NAME: ") + TitleWithoutExtension(*title));
    m_output.OutputTo(QString(), QString(), QString());
    m_output.OutputTo(QString(), QString(), QStringLiteral("Level"));

    auto config = doc->GetActiveConfiguration();
    if (!config)
        return fail(config.error());
    if (config->isEmpty()) {
        fail(host::HostError::wrongReplyType(
            host::callOf(doc->handle(), host::Member::DocumentGetActiveConfiguration),
            QStringLiteral("the assembly has no active configuration")));
        return;
    }
    auto root = config->GetRootComponent();
    if (!root)
        return fail(root.error());
    if (!root->isEmpty()) {
        if (auto err = TraverseAssy(*this, *root, useFullComponentName, progress))
            return fail(*err);
    }
    if (m_output.failed()) {
        m_output.reportFailure(boxes);
        ScanDone = false;
        return;
    }
    ScanDone = true;
}

} // namespace bom

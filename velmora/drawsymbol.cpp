// The roughness symbol command and the geometry of the three symbols.
#include "drawsymbol.h"

#include "hostmessages.h"

namespace velmora {

namespace {

const QString NoDocumentText =
    QStringLiteral("No document loaded or program attaching to different Tralvex session!");
const QString NoDocumentTitle = QStringLiteral("BOM");
const QString NotDrawingText = QStringLiteral("Can only add text to Drawings");
const QString NoLocationText = QStringLiteral("Select a Location first...");

// Resets the busy view however the command ends.
class BusyScope
{
  public:
    explicit BusyScope(BusyView &view) : m_view(view) { m_view.setBusy(true); }
    ~BusyScope() { m_view.setBusy(false); }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

  private:
    BusyView &m_view;
};

// The entity calls of a symbol whose tip is at (px, py). The expressions stand as the symbols
// were designed, sums in this order: (px - 0.0035) + 0.0065 is not always px + 0.003 in doubles.
host::HostStatus drawRows(const host::HostDocument &doc, SymbolKind kind, double px, double py,
                          const QString &gradeText)
{
    // A: the long right arm, from the tip up to the right.
    if (auto r = doc.CreateLineVB(px, py, 0, px + 0.005, py + 0.008, 0); !r)
        return r;
    // B: the short left arm, from the tip up to the left.
    if (auto r = doc.CreateLineVB(px, py, 0, px - 0.0035, py + 0.003, 0); !r)
        return r;
    if (kind == SymbolKind::CircleSymbol) {
        // D: the circle inside the V, nearly touching both arms.
        return doc.CreateCircleVB(px - 0.0004, py + 0.0023, 0, 0.0015);
    }
    // C: the bar from the top of the short arm, to the right past the long arm.
    if (auto r =
            doc.CreateLineVB(px - 0.0035, py + 0.003, 0, (px - 0.0035) + 0.0065, py + 0.003, 0);
        !r)
        return r;
    if (kind == SymbolKind::GradeSymbol) {
        // E: the grade label, one and a half text heights above the bar's left end.
        return doc.CreateText(QStringLiteral("N") + gradeText, px - 0.0035,
                              (py + 0.003) + 1.5 * 0.002, 0, 0.002, 0);
    }
    return host::Done{};
}

// The command up to its first failed host call, which it returns.
host::HostStatus drawSymbol(SymbolKind kind, const QString &gradeText, HeldObjects &held,
                            const std::shared_ptr<host::Transport> &transport, MessageBoxes &boxes)
{
    // Each command replaces both held objects, also when it cannot attach.
    held = HeldObjects{};
    auto app = host::createHostApplication(transport);
    if (!app)
        return app.error();
    held.application = app.value();
    auto doc = held.application.ActiveDoc();
    if (!doc)
        return doc.error();
    held.document = doc.value();
    if (held.document.isEmpty()) {
        boxes.show(NoDocumentText, NoDocumentTitle, MessageStyle::Exclamation);
        return host::Done{};
    }
    const host::HostApplication &application = held.application;
    const host::HostDocument &document = held.document;

    auto selection = document.SelectionManager();
    if (!selection)
        return selection.error();
    if (kind == SymbolKind::GradeSymbol) {
        auto type = document.GetType();
        if (!type)
            return type.error();
        if (type.value() != host::DocDrawing)
            return application.SendMsgToUser(NotDrawingText);
    }
    // Stays on: nothing in this tool switches it off again.
    if (auto r = document.SetAddToDB(true); !r)
        return r;
    // Both are read, whatever the first answers.
    auto point = selection->GetSelectionPointInSketchSpace(1);
    auto count = selection->GetSelectedObjectCount();
    if (!point)
        return point.error();
    if (!count)
        return count.error();
    if (point->isEmpty() || count.value() == 0)
        return application.SendMsgToUser(NoLocationText);
    // Only x and y are used; an answer without both is not a point.
    if (point->size() < 2) {
        const host::Call call = host::callOf(
            selection->handle(), host::Member::SelectionGetSelectionPointInSketchSpace, {1});
        return host::HostError::wrongReplyType(
            call, QStringLiteral("expected x, y, z, got %1 values").arg(point->size()));
    }
    return drawRows(document, kind, point->at(0), point->at(1), gradeText);
}

} // namespace

QString failureTitle()
{
    return QStringLiteral("Roughness Dwg Syms");
}

void DrawSymbol(SymbolKind kind, const QString &gradeText, HeldObjects &held,
                const std::shared_ptr<host::Transport> &transport, BusyView &busy,
                MessageBoxes &boxes)
{
    BusyScope scope(busy);
    const host::HostStatus done = drawSymbol(kind, gradeText, held, transport, boxes);
    if (!done) {
        const toolkit::UserMessage message = toolkit::hostFailureMessage(
            done.error(), QStringLiteral("the roughness symbol was being drawn"));
        boxes.showDetailed(message.text, failureTitle(), MessageStyle::Exclamation,
                           message.details);
    }
}

} // namespace velmora

// Scan Now: prepare the destination, scan, finish it, show the preview, report completion.
#include "scannow.h"

namespace bom {

// Runs one scan from the chosen option to the closing message, and supplies the hint shown when an
// option is picked. ScanNow passes through BeginOutput, RunBom and EndOutput in that order, with
// state.scan.ScanDone carrying the outcome. A missing option or a failed BeginOutput leaves early,
// and the pointer is restored on those paths too.
void ScanNow(BomState &state, std::optional<std::int16_t> form, const QString &currentDir,
             int useFullComponentName, const std::shared_ptr<host::Transport> &transport,
             ScanView &view, MessageBoxes &boxes, ScanProgress *progress)
{
    const QString title = QStringLiteral("BOM");
    view.setBusy(true);
    if (!form) {
        boxes.show(QStringLiteral("Please choose an Output Option"), title, MessageStyle::Ok);
        view.setBusy(false);
        return;
    }
    OutputToSub &out = state.output;
    if (!out.BeginOutput(*form, currentDir, boxes)) {
        // The file could not be created: nothing to scan into.
        state.scan.ScanDone = false;
        view.setBusy(false);
        return;
    }
    view.setText(QStringLiteral("Outputting to ") + out.OutputTarget);
    state.scan.RunBom(out.OutputMode, transport, boxes, useFullComponentName, progress);
    view.setBusy(false);
    // EndOutput runs after a refused scan too, and its failure withdraws ScanDone so that no
    // completion box follows.
    if (!out.EndOutput(boxes))
        state.scan.ScanDone = false;
    // Not tied to ScanDone: after a refusal this puts back whatever ScreenText still holds.
    if (out.OutputMode == ScreenPreview)
        view.setText(out.ScreenText);
    if (state.scan.ScanDone)
        boxes.show(out.OutputTarget + QStringLiteral(" Output Complete"), title, MessageStyle::Ok);
}

QString OptionHint(std::optional<int> selected, const QString &currentDir)
{
    const QString crlf = QStringLiteral("\r\n");
    switch (selected.value_or(-1)) {
    case 0:
        return QStringLiteral("Suitable for reports") + crlf +
               QStringLiteral("Will write file to ") + currentDir + QStringLiteral("/bom.txt");
    case 1:
        return QStringLiteral("Suitable for use in Excel") + crlf +
               QStringLiteral("Will write file to ") + currentDir + QStringLiteral("/csv.txt");
    case 2:
        return QStringLiteral("BOM results will display here");
    default:
        return QString();
    }
}

} // namespace bom

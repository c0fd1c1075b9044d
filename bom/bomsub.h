// The assembly scan: attaches to the host, checks the document, hands every line to the output.
#pragma once

#include "hostobjects.h"
#include "outputtosub.h"
#include "reports.h"

namespace bom {

class BOMSub
{
  public:
    explicit BOMSub(OutputToSub &output) : m_output(output) {}

    // Scan state; lives as long as the program.
    std::int32_t Indent = 0;
    std::int32_t TreeLevel = 0;
    bool ScanDone = false;
    // Component lines handed out by the last scan, for the box of a scan that failed midway.
    long long componentLines = 0;
    // The application object of the last scan, held until the next one replaces it.
    host::HostApplication application;

    // One bill of materials of the host's active assembly in the given form. Refusals and host
    // failures are shown in a box titled "BOM" and leave ScanDone false; a failure empties the
    // output file of the file forms, so that no part of a bill passes for a whole one, and its
    // box says so and keeps the host call and raw detail as the box's details. useFullComponentName
    // is the check box: 0 cuts every name to the part after its last "/", any other value keeps it.
    void RunBom(std::int16_t mode, const std::shared_ptr<host::Transport> &transport,
                MessageBoxes &boxes, int useFullComponentName = 0,
                ScanProgress *progress = nullptr);

    OutputToSub &output() const { return m_output; }

  private:
    OutputToSub &m_output;
};

// The first header line's name: the title without its extension (the last "." and what follows);
// a title without "." loses its last 4 characters, and a shorter one gives nothing.
QString TitleWithoutExtension(const QString &title);

} // namespace bom

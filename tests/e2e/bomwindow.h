// The BOM window as its end-to-end tests drive it.
#pragma once

#include "bomform.h"

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace e2e {

// Chooses an output option (0 indented file, 1 CSV, 2 preview) and presses Scan Now.
inline void scanWith(bom::BOMForm *form, int option)
{
    QTest::mouseClick(
        form->findChild<QRadioButton *>(QStringLiteral("Output_Option_%1").arg(option)),
        Qt::LeftButton);
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("ScanNow")), Qt::LeftButton);
}

// Removes the files a scan writes into the current folder.
inline void removeBomFiles()
{
    QFile::remove(QStringLiteral("bom.txt"));
    QFile::remove(QStringLiteral("csv.txt"));
}

} // namespace e2e

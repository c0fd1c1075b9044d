// The flattened parts list: one row per distinct part of the bill, with its quantity and kind.
#pragma once

#include <QHash>
#include <QString>

#include <vector>

namespace bom {

// The part a component stands for: its name less a trailing instance number "-<digits>"
// ("Bearing, 6204-2RS-1" is "Bearing, 6204-2RS"). A name that is nothing but such a suffix, or
// whose suffix has no digits or other characters after them ("Nut-", "Nut-12a"), stays whole.
QString PartName(QStringView name);

class PartsList
{
  public:
    explicit PartsList(bool partsOnly) : m_partsOnly(partsOnly) {}

    // One component of the walk, in the walk's order: its depth, its name as the host gives it,
    // and whether components stand below it (then it is an assembly). The root (depth 0) is not
    // listed, nor a component whose name is empty after the last "/".
    void component(int level, QStringView fullName, bool hasChildren);

    // The CSV text: the header "Item,Quantity,Name,Kind", then one row per distinct part in the
    // order of its first appearance, each line ending in CR LF. Fields holding a comma, a quote,
    // CR or LF are quoted, quotes doubled. With partsOnly, parts that ever stood as an assembly
    // are left out and the items are numbered without them.
    QString text() const;

  private:
    struct Part
    {
        QString name;
        long long quantity = 0;
        bool assembly = false;
    };
    bool m_partsOnly;
    std::vector<Part> m_parts;
    QHash<QString, std::size_t> m_index;
};

} // namespace bom

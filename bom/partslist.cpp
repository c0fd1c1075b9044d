// Parts list rows: distinct parts counted over every occurrence in the walk.
#include "partslist.h"

#include "outputtosub.h"
#include "traverseassysub.h"

namespace bom {

// Folds the components of a walk into one row per part and writes the rows as CSV. component()
// cuts a name down with PartName, which scans the digits back from the end, and finds or appends
// its row; text() later writes the rows as they were appended. The index holds row positions, so
// rows are not removed or reordered.
QString PartName(QStringView name)
{
    qsizetype i = name.size();
    while (i > 0 && name[i - 1] >= u'0' && name[i - 1] <= u'9')
        --i;
    // Digits, a "-" before them, and something before that.
    if (i == name.size() || i < 2 || name[i - 1] != u'-')
        return name.toString();
    return name.left(i - 1).toString();
}

void PartsList::component(int level, QStringView fullName, bool hasChildren)
{
    if (level == 0)
        return; // the assembly itself
    const QString name = TrimToLastSlash(fullName.toString(), QStringLiteral("/"));
    if (name.isEmpty())
        return;
    QString part = PartName(name);
    auto it = m_index.find(part);
    if (it == m_index.end()) {
        // size() is the position the new row is about to take; the key goes into the index before
        // the name is moved out of part.
        it = m_index.insert(part, m_parts.size());
        m_parts.push_back(Part{std::move(part), 0, false});
    }
    Part &p = m_parts[it.value()];
    ++p.quantity;
    p.assembly = p.assembly || hasChildren;
}

QString PartsList::text() const
{
    const QString crlf = QStringLiteral("\r\n");
    QString out = QStringLiteral("Item,Quantity,Name,Kind") + crlf;
    long long item = 0;
    for (const Part &p : m_parts) {
        if (m_partsOnly && p.assembly)
            continue;
        out += QString::number(++item) + u',' + QString::number(p.quantity) + u',' +
               csvField(p.name) + u',' +
               (p.assembly ? QStringLiteral("assembly") : QStringLiteral("part")) + crlf;
    }
    return out;
}

} // namespace bom

// Parts list rows: distinct parts counted over every occurrence in the walk.
#include "partslist.h"

#include "outputtosub.h"

namespace bom {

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

void PartsList::component(int level, QStringView name)
{
    if (m_previous >= 0 && level > m_previousLevel)
        m_parts[std::size_t(m_previous)].assembly = true;
    m_previous = -1;
    m_previousLevel = level;
    if (level == 0)
        return; // the assembly itself
    QString part = PartName(name);
    auto it = m_index.find(part);
    if (it == m_index.end()) {
        it = m_index.insert(part, m_parts.size());
        m_parts.push_back(Part{std::move(part), 0, false});
    }
    m_previous = std::ptrdiff_t(it.value());
    ++m_parts[it.value()].quantity;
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

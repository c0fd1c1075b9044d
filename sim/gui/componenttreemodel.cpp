/*
 * Turns the flat component arrays of an assembly into the indexes, row counts and cell values that
 * a tree view asks for. setDocument walks the tree once from the root and fills tables that lead
 * from a slot to its owner and from a component to its slot and depth. The other methods answer
 * from these tables and from the document, with the node number travelling in the index's internal
 * id. The tables are computed only in setDocument, so links that change later need a new call.
 */
#include "componenttreemodel.h"

#include "document.h"

#include <QBrush>
#include <QFont>

namespace sim {

ComponentTreeModel::ComponentTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

void ComponentTreeModel::setDocument(const Document *doc)
{
    beginResetModel();
    m_doc = nullptr;
    m_root = -1;
    m_slotOwner.clear();
    m_componentSlot.clear();
    m_componentDepth.clear();
    m_componentCount = 0;
    if (doc && doc->type == DocType::Assembly && doc->activeConfiguration >= 0) {
        m_doc = doc;
        m_root = doc->configurations[std::size_t(doc->activeConfiguration)].root;
    }
    if (m_root >= 0) {
        const auto &components = m_doc->components;
        m_slotOwner.assign(m_doc->childLinks.size(), -1);
        m_componentSlot.assign(components.size(), -1);
        m_componentDepth.assign(components.size(), -1);
        // Breadth first from the root, without recursion: trees may be 100,000 levels deep.
        std::vector<std::int32_t> todo{m_root};
        m_componentDepth[std::size_t(m_root)] = 0;
        for (std::size_t next = 0; next < todo.size(); ++next) {
            const std::int32_t c = todo[next];
            ++m_componentCount;
            const Component &comp = components[std::size_t(c)];
            for (std::int32_t i = 0; i < comp.childCount; ++i) {
                const std::int32_t slot = comp.firstChild + i;
                m_slotOwner[std::size_t(slot)] = c;
                const std::int32_t child = m_doc->childLinks[std::size_t(slot)];
                // A depth of 0 or more marks a component already met, so a repeated or circular
                // link is not queued again and the walk ends. Its slot has an owner all the same,
                // because it is still a row.
                if (child < 0 || m_componentDepth[std::size_t(child)] >= 0)
                    continue;
                m_componentSlot[std::size_t(child)] = slot;
                m_componentDepth[std::size_t(child)] = m_componentDepth[std::size_t(c)] + 1;
                todo.push_back(child);
            }
        }
    }
    endResetModel();
}

std::int32_t ComponentTreeModel::componentOf(quintptr node) const
{
    return node == 0 ? m_root : m_doc->childLinks[std::size_t(node - 1)];
}

quintptr ComponentTreeModel::nodeOfComponent(std::int32_t component) const
{
    // The component must be one that the walk reached. For another the slot is still -1, and
    // adding 1 wraps to 0, the root's node.
    return component == m_root ? 0 : quintptr(m_componentSlot[std::size_t(component)]) + 1;
}

int ComponentTreeModel::rowOf(quintptr node) const
{
    if (node == 0)
        return 0;
    const std::int32_t slot = std::int32_t(node - 1);
    // Siblings lie side by side in childLinks: with firstChild 5, node 8 is slot 7 and so row 2.
    return slot - m_doc->components[std::size_t(m_slotOwner[std::size_t(slot)])].firstChild;
}

QModelIndex ComponentTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (m_root < 0 || row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, quintptr(0)) : QModelIndex();
    const std::int32_t owner = componentOf(parent.internalId());
    if (owner < 0)
        return {};
    const Component &comp = m_doc->components[std::size_t(owner)];
    // A component that appears twice in the file is shown once, where it was first met.
    if (row >= comp.childCount || m_slotOwner[std::size_t(comp.firstChild)] != owner)
        return {};
    return createIndex(row, column, quintptr(comp.firstChild + row) + 1);
}

QModelIndex ComponentTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    const std::int32_t owner = m_slotOwner[std::size_t(child.internalId() - 1)];
    const quintptr node = nodeOfComponent(owner);
    return createIndex(rowOf(node), 0, node);
}

int ComponentTreeModel::rowCount(const QModelIndex &parent) const
{
    if (m_root < 0)
        return 0;
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    const quintptr node = parent.internalId();
    const std::int32_t c = componentOf(node);
    // Only the node that first reached a component has rows below it. If slots 3 and 9 both name
    // component 4, its node is 4, and node 10 is a leaf. This also keeps a circular link from
    // unfolding without end.
    if (c < 0 || nodeOfComponent(c) != node)
        return 0;
    return m_doc->components[std::size_t(c)].childCount;
}

int ComponentTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant ComponentTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || m_root < 0)
        return {};
    const quintptr node = index.internalId();
    const std::int32_t c = componentOf(node);
    // Counted from the owner, because an empty element has no depth of its own and a repeated
    // component may sit deeper than where it was first met.
    const int depth = node == 0 ? 0 : m_componentDepth[std::size_t(m_slotOwner[node - 1])] + 1;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == DepthColumn)
            return depth;
        return c < 0 ? tr("(empty element)") : componentName(*m_doc, c);
    case Qt::ForegroundRole:
        return c < 0 ? QVariant(QBrush(Qt::gray)) : QVariant();
    case Qt::FontRole:
        if (c < 0) {
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
        return {};
    default:
        return {};
    }
}

QVariant ComponentTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? tr("Component") : tr("Depth");
}

} // namespace sim

// An assembly's component tree as the host gives it, for a tree view: one row per element of
// GetChildren, empty elements included, with the depth of each; built lazily, so an assembly of
// 100,000 components costs a few arrays and only the rows on screen are ever asked for.
#pragma once

#include <QAbstractItemModel>

#include <vector>

namespace sim {

struct Document;

class ComponentTreeModel : public QAbstractItemModel
{
    Q_OBJECT
  public:
    enum Column { NameColumn, DepthColumn, ColumnCount };

    explicit ComponentTreeModel(QObject *parent = nullptr);

    // The assembly to show (its active configuration), nullptr or a part for none. The document
    // must stay alive while it is shown.
    void setDocument(const Document *doc);
    // The components in the tree (empty elements not counted).
    int componentCount() const { return m_componentCount; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // A row is a node: 0 is the root component, n > 0 is the element childLinks[n - 1].
    std::int32_t componentOf(quintptr node) const;
    int rowOf(quintptr node) const;
    quintptr nodeOfComponent(std::int32_t component) const;

    const Document *m_doc = nullptr;
    std::int32_t m_root = -1;
    std::vector<std::int32_t> m_slotOwner;      // the component whose children hold that slot
    std::vector<std::int32_t> m_componentSlot;  // the slot naming that component, -1 for the root
    std::vector<std::int32_t> m_componentDepth; // 0 for the root
    int m_componentCount = 0;
};

} // namespace sim

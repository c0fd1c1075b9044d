// A flat JSON tree read and walked without recursion, so document files of any nesting depth load.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace sim {

// One value of a JSON text. Nodes live in one vector; children are linked by index, so neither
// reading nor destroying a deep tree recurses.
struct JsonNode
{
    enum Type : unsigned char { Null, Bool, Number, String, Array, Object };

    Type type = Null;
    bool boolean = false;
    double number = 0;
    QString text; // the value of a String
    QString key;  // the member name when the node is a member of an Object
    int firstChild = -1;
    int lastChild = -1;
    int next = -1; // the next element or member of the parent
    int childCount = 0;
    int line = 0; // where the value starts, from 1
    int column = 0;
};

class JsonTree
{
  public:
    // Reads a JSON text (UTF-8). On failure returns false and sets error() and the place.
    bool parse(const QByteArray &text);

    const JsonNode &node(int index) const { return m_nodes[std::size_t(index)]; }
    int root() const { return m_nodes.empty() ? -1 : 0; }
    // The member of an Object with that key, or -1.
    int member(int object, QStringView key) const;

    const QString &error() const { return m_error; }
    int errorLine() const { return m_errorLine; }
    int errorColumn() const { return m_errorColumn; }

    static QString typeName(JsonNode::Type type);

  private:
    std::vector<JsonNode> m_nodes;
    QString m_error;
    int m_errorLine = 0;
    int m_errorColumn = 0;
};

// JSON text of a string, with its quotes.
QString jsonQuoted(const QString &text);
// JSON text of a number; non-finite numbers, which JSON cannot hold, become null.
QString jsonNumber(double d);

} // namespace sim

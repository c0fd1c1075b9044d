// A flat JSON tree read and walked without recursion, so document files of any nesting depth load.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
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
    std::int64_t line = 0; // where the value starts, from 1
    std::int64_t column = 0;
};

class JsonTree
{
  public:
    // Reads a JSON text in strict UTF-8, a byte-order mark at the start allowed. Texts holding
    // invalid UTF-8, a lone surrogate or NUL (which the bus cannot carry) are refused. On failure
    // returns false and sets error() and the place.
    bool parse(const QByteArray &text);

    const JsonNode &node(int index) const { return m_nodes[std::size_t(index)]; }
    int root() const { return m_nodes.empty() ? -1 : 0; }
    // The member of an Object with that key, or -1.
    int member(int object, QStringView key) const;

    const QString &error() const { return m_error; }
    std::int64_t errorLine() const { return m_errorLine; }
    std::int64_t errorColumn() const { return m_errorColumn; }

    static QString typeName(JsonNode::Type type);

  private:
    std::vector<JsonNode> m_nodes;
    QString m_error;
    std::int64_t m_errorLine = 0;
    std::int64_t m_errorColumn = 0;
};

// JSON text of a string, with its quotes.
QString jsonQuoted(const QString &text);
// The text with control characters written as \x0b, so an error sentence never carries them raw.
QString printable(const QString &text);
// One byte as it may appear in an error sentence: itself when printable ASCII, else \xe2.
QString printableByte(char byte);

// JSON text of a number; non-finite numbers, which JSON cannot hold, become null.
QString jsonNumber(double d);

} // namespace sim

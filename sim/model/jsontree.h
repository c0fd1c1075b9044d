// A flat JSON tree read and walked without recursion, so document files of any nesting depth load.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

// One value of a JSON text, as JsonTree::node() shows it; valid while the tree lives and is not
// parsed again. Children are linked by index, so neither reading nor destroying a deep tree
// recurses.
struct JsonNode
{
    enum Type : unsigned char { Null, Bool, Number, String, Array, Object };

    Type type;
    bool boolean;
    double number;
    const QString &text; // the value of a String
    const QString &key;  // the member name when the node is a member of an Object
    int firstChild;
    int next; // the next element or member of the parent
    int childCount;
};

class JsonTree
{
  public:
    JsonTree();
    ~JsonTree();
    JsonTree(const JsonTree &) = delete;
    JsonTree &operator=(const JsonTree &) = delete;

    // Reads a JSON text in strict UTF-8, a byte-order mark at the start allowed. Texts holding
    // invalid UTF-8, a lone surrogate or NUL (which the bus cannot carry) are refused. On failure
    // returns false and sets error() and the place.
    bool parse(const QByteArray &text);

    JsonNode node(int index) const;
    int root() const { return m_count == 0 ? -1 : 0; }
    // The member of an Object with that key, or -1.
    int member(int object, QStringView key) const;

    // Where a node's value starts, from 1; columns count characters. Worked out from the text
    // when asked, which is only when a fault is reported.
    std::int64_t line(int index) const;
    std::int64_t column(int index) const;

    const QString &error() const { return m_error; }
    std::int64_t errorLine() const { return m_errorLine; }
    std::int64_t errorColumn() const { return m_errorColumn; }

    static QString typeName(JsonNode::Type type);

    // What is kept of one node: 32 bytes, strings apart. A container's first child is the node
    // after it, since nodes are stored in the order their values start.
    struct Stored
    {
        JsonNode::Type type;
        bool boolean;
        std::int32_t key; // index into the member names, -1 when not a member
        std::int32_t childCount;
        std::int32_t next;
        union {
            double number;
            std::int64_t text; // index into the strings
        };
        std::int64_t offset; // of the value's first byte in the text
    };

    // Storage that grows by fixed blocks, so that no buffer is copied while it grows and none
    // lies idle at twice the size needed.
    template <typename T> class Blocks
    {
      public:
        static constexpr std::size_t Shift = 12;
        std::size_t size() const { return m_size; }
        T &operator[](std::size_t i) { return m_blocks[i >> Shift][i & Mask]; }
        const T &operator[](std::size_t i) const { return m_blocks[i >> Shift][i & Mask]; }
        T &append()
        {
            if ((m_size & Mask) == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<T[]>(std::size_t(1) << Shift));
            return (*this)[m_size++];
        }
        void clear()
        {
            m_blocks.clear();
            m_size = 0;
        }

      private:
        static constexpr std::size_t Mask = (std::size_t(1) << Shift) - 1;
        std::vector<std::unique_ptr<T[]>> m_blocks;
        std::size_t m_size = 0;
    };

  private:
    friend class JsonReader;
    void clear();
    // The line and column of a byte of the text.
    std::pair<std::int64_t, std::int64_t> place(std::int64_t offset) const;

    QByteArray m_text;
    std::int64_t m_start = 0; // after a byte-order mark
    Blocks<Stored> m_nodes;
    Blocks<QString> m_strings;
    std::vector<QString> m_keys;
    std::size_t m_count = 0;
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

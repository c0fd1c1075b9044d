// The JSON tree through RapidJSON's streaming writer: an open object per level of the walk.
#include "jsontree.h"

#include "traverseassysub.h"

namespace bom {

// Streams the bill as nested JSON in the order of the walk. A component arrives with only its
// depth, so the open depths in m_open decide where it goes: its own depth and deeper are closed
// first, and its children array stays open for what follows.
JsonTree::JsonTree() : m_writer(m_buffer) {}

void JsonTree::string(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    m_writer.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}

void JsonTree::begin(QStringView assemblyName)
{
    m_begun = true;
    m_writer.StartObject();
    m_writer.Key("assembly");
    string(assemblyName);
    m_writer.Key("components");
    m_writer.StartArray();
}

// With 1, 2 and 3 open, a component at level 2 closes 3 and 2 and lands in the children of 1.
void JsonTree::closeDownTo(int level)
{
    while (!m_open.empty() && m_open.back() >= level) {
        m_writer.EndArray();
        m_writer.EndObject();
        m_open.pop_back();
    }
}

void JsonTree::component(int level, QStringView fullName)
{
    if (!m_begun)
        begin(QStringView());
    closeDownTo(level);
    const QString full = fullName.toString();
    m_writer.StartObject();
    m_writer.Key("name");
    string(TrimToLastSlash(full, QStringLiteral("/")));
    m_writer.Key("fullName");
    string(full);
    m_writer.Key("level");
    m_writer.Int(level);
    m_writer.Key("children");
    m_writer.StartArray();
    m_open.push_back(level);
}

void JsonTree::end()
{
    // A bill without header or components still becomes a complete document.
    if (!m_begun)
        begin(QStringView());
    closeDownTo(0);
    m_writer.EndArray();
    m_writer.EndObject();
    m_buffer.Put('\r');
    m_buffer.Put('\n');
}

} // namespace bom

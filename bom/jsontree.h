// The bill as a JSON tree, written as the walk goes so that memory stays flat on any assembly.
#pragma once

#include <QString>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>
#include <vector>

namespace bom {

// {"assembly": "Gearbox", "components": [{"name": "Shaft-1", "fullName": "Gearbox/Shaft-1",
// "level": 1, "children": [...]}, ...]}: every component the walk visits becomes an object in the
// children of its parent, named or not (a component without a name has empty names); empty
// elements have none. The text is UTF-8, on one line, followed by CR LF.
class JsonTree
{
  public:
    JsonTree();

    // Starts the document: the assembly's name, as the first header line gives it.
    void begin(QStringView assemblyName);
    // One component, in the walk's order: its depth and its name as the host gives it, which is
    // "fullName"; "name" is the part after the last "/".
    void component(int level, QStringView fullName);
    // Closes every open object and the document.
    void end();

    // What has been written since the last clearPending().
    std::string_view pending() const { return {m_buffer.GetString(), m_buffer.GetSize()}; }
    void clearPending() { m_buffer.Clear(); }

  private:
    void string(QStringView text);
    void closeDownTo(int level);

    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
    // The depths of the objects whose children are still open, outermost first.
    std::vector<int> m_open;
    bool m_begun = false;
};

} // namespace bom

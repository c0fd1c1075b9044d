// Writes STEP product structures (products and assembly usages, no geometry) for the tests and
// benchmarks that make their own files.
#pragma once

#include <QByteArray>

#include <utility>

namespace stepwriter {

// The file up to its data section's contexts #1 to #3, which products refer to.
inline QByteArray header(const QByteArray &fileName, const QByteArray &system,
                         const QByteArray &description = "generated")
{
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('" + description +
           "'),'2;1');\n"
           "FILE_NAME('" +
           fileName + "','2026-12-21T00:00:00',(''),(''),'" + system +
           "','','');\n"
           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
           "#1=APPLICATION_CONTEXT('automotive design');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
           "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n";
}

inline QByteArray footer()
{
    return "ENDSEC;\nEND-ISO-10303-21;\n";
}

// An assembly built product by product: product() gives the product definition's number that
// usage() takes as parent or child.
class Assembly
{
  public:
    Assembly(const QByteArray &fileName, const QByteArray &system) : m_out(header(fileName, system))
    {
    }

    void reserve(qsizetype bytes) { m_out.reserve(bytes); }

    long long product(const QByteArray &name)
    {
        const long long p = m_next;
        m_next += 3;
        m_out += '#' + QByteArray::number(p) + "=PRODUCT('" + name + "','" + name + "','',(#2));\n";
        m_out += '#' + QByteArray::number(p + 1) + "=PRODUCT_DEFINITION_FORMATION('','',#" +
                 QByteArray::number(p) + ");\n";
        m_out += '#' + QByteArray::number(p + 2) + "=PRODUCT_DEFINITION('design','',#" +
                 QByteArray::number(p + 1) + ",#3);\n";
        return p + 2;
    }

    // A usage of child in parent under that name ("" for an unnamed usage).
    void usage(long long parent, long long child, const QByteArray &name)
    {
        m_out += '#' + QByteArray::number(m_next) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" +
                 QByteArray::number(m_next) + "','" + name + "','',#" + QByteArray::number(parent) +
                 ",#" + QByteArray::number(child) + ",$);\n";
        ++m_next;
    }

    // The whole file.
    QByteArray text() &&
    {
        m_out += footer();
        return std::move(m_out);
    }

  private:
    QByteArray m_out;
    long long m_next = 10;
};

} // namespace stepwriter

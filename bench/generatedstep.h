// A generated STEP assembly of any size, for the benchmarks that load or scan one.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace bench {

// A STEP file of `usages` assembly usages: a top assembly using `subs` sub-assemblies (named
// usages), each using parts (unnamed usages) taken in turn from up to 100 distinct parts.
inline QByteArray generatedStep(int usages)
{
    const int subs = std::max(1, usages / 100);
    const int perSub = std::max(0, (usages - subs) / subs);
    const int parts = std::clamp(perSub, 1, 100); // every part used, so there is one top
    QByteArray out;
    out.reserve(qsizetype(usages) * 80 + subs * 300);
    out += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('generated'),'2;1');\n"
           "FILE_NAME('generated.stp','2026-12-21T00:00:00',(''),(''),'bench_step','','');\n"
           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
           "#1=APPLICATION_CONTEXT('automotive design');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
           "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n";
    long long next = 10;
    auto product = [&](const QByteArray &name) {
        const long long p = next;
        next += 3;
        out += '#' + QByteArray::number(p) + "=PRODUCT('" + name + "','" + name + "','',(#2));\n";
        out += '#' + QByteArray::number(p + 1) + "=PRODUCT_DEFINITION_FORMATION('','',#" +
               QByteArray::number(p) + ");\n";
        out += '#' + QByteArray::number(p + 2) + "=PRODUCT_DEFINITION('design','',#" +
               QByteArray::number(p + 1) + ",#3);\n";
        return p + 2;
    };
    auto usage = [&](long long parent, long long child, const QByteArray &name) {
        out += '#' + QByteArray::number(next) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" +
               QByteArray::number(next) + "','" + name + "','',#" + QByteArray::number(parent) +
               ",#" + QByteArray::number(child) + ",$);\n";
        ++next;
    };
    const long long top = product("Plant");
    std::vector<long long> part;
    for (int i = 0; i < parts; ++i)
        part.push_back(product("Part " + QByteArray::number(i)));
    int written = 0;
    for (int s = 0; s < subs && written < usages; ++s) {
        const long long sub = product("Cell " + QByteArray::number(s));
        usage(top, sub, "Cell-" + QByteArray::number(s));
        ++written;
        for (int k = 0; k < perSub && written < usages; ++k, ++written)
            usage(sub, part[std::size_t(k % parts)], QByteArray());
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

} // namespace bench

// A generated STEP assembly of any size, for the benchmarks that load or scan one.
#pragma once

#include "stepwriter.h"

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
    stepwriter::Assembly step("generated.stp", "bench_step");
    step.reserve(qsizetype(usages) * 80 + subs * 300);
    auto product = [&](const QByteArray &name) { return step.product(name); };
    auto usage = [&](long long parent, long long child, const QByteArray &name) {
        step.usage(parent, child, name);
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
    return std::move(step).text();
}

} // namespace bench

// STEP texts that crash or exhaust the reader, made by the tests that need them.
#pragma once

#include "stepwriter.h"

#include <QByteArray>

namespace hostilestep {

inline QByteArray frame(const QByteArray &data)
{
    return stepwriter::header("x.stp", "test", "made by a test") + data + stepwriter::footer();
}

// A minimal product structure plus one malformed style entity: the library dereferences a null
// pointer while it reads the file.
inline QByteArray nullDereference()
{
    return frame("#100=PRODUCT('top','top','',(#2));\n"
                 "#101=PRODUCT_DEFINITION_FORMATION('','',#100);\n"
                 "#102=PRODUCT_DEFINITION('design','',#101,#3);\n"
                 "#103=PRODUCT('part','part','',(#2));\n"
                 "#104=PRODUCT_DEFINITION_FORMATION('','',#103);\n"
                 "#105=PRODUCT_DEFINITION('design','',#104,#3);\n"
                 "#106=NEXT_ASSEMBLY_USAGE_OCCURRENCE('106','','',#102,#105,$);\n"
                 "#50=PRESENTATION_STYLE_BY_CONTEXT((#1X2),#3);\n");
}

// An unknown entity whose parameters nest `depth` lists deep: the parser recurses per level.
inline QByteArray nestedLists(int depth)
{
    return frame("#9=UNKNOWN_THING(" + QByteArray(depth, '(') + QByteArray(depth, ')') + ");\n");
}

// An unknown entity with one list of `count` numbers: its parse takes time that grows with the
// square of the count.
inline QByteArray longList(int count)
{
    QByteArray list;
    list.reserve(2 * qsizetype(count));
    for (int i = 0; i < count; ++i)
        list += i ? ",1" : "1";
    return frame("#9=UNKNOWN_THING((" + list + "));\n");
}

// One assembly using one part `count` times: the parsed entities take memory in proportion.
inline QByteArray flat(int count)
{
    QByteArray out =
        "#10=PRODUCT('Top','Top','',(#2));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
        "#12=PRODUCT_DEFINITION('design','',#11,#3);\n"
        "#20=PRODUCT('Leaf','Leaf','',(#2));\n#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
        "#22=PRODUCT_DEFINITION('design','',#21,#3);\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(100 + i);
        out += '#' + n + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + n + "','','',#12,#22,$);\n";
    }
    return frame(out);
}

} // namespace hostilestep

// tralvex-interfaces DIR [FILE...]: writes Tralvex.<Kind>.xml for every kind of object into DIR.
//
// The files named after DIR are those the build expects; a kind the table has and the list lacks,
// or the other way round, fails the build instead of installing a partial contract.
#include "interfacexml.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tralvex-interfaces DIR [FILE...]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "tralvex-interfaces: cannot create %s: %s\n", argv[1],
                     ec.message().c_str());
        return 1;
    }

    std::set<std::string> expected;
    for (int i = 2; i < argc; ++i)
        expected.insert(std::filesystem::path(argv[i]).filename().string());
    std::set<std::string> written;
    for (std::size_t k = 0; k < host::ObjectKindCount; ++k) {
        const auto kind = host::ObjectKind(k);
        const std::string name = host::interfaces::fileNameOf(kind);
        const std::filesystem::path path = dir / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << host::interfaces::interfaceXml(kind);
        file.close();
        if (!file) {
            std::fprintf(stderr, "tralvex-interfaces: cannot write %s\n", path.c_str());
            return 1;
        }
        written.insert(name);
    }
    if (argc > 2 && written != expected) {
        std::fprintf(stderr, "tralvex-interfaces: the build lists other interface files than the "
                             "member table has kinds\n");
        return 1;
    }
    return 0;
}

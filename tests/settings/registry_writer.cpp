// Saves settings the way the program does, over and over, for the durability
// tests: each save is one registry object that clears and rewrites its lists
// and records the save's number. Prints "saved <n>" after each save.
//
// registry_writer <id> <saves>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/TRegIniFile.h"

namespace {

void Save(const std::string &id, int n)
{
    TRegIniFile ini("Software\\durability");
    const int count = 1 + (n * 7) % 13;
    // Its own list, and one list every writer replaces.
    for (const std::string &section : {"W" + id + ".List", std::string("Shared.List")}) {
        ini.ClearSection(section);
        ini.WriteSectionInteger(section, "Count", count);
        for (int k = 0; k < count; ++k)
            ini.WriteSectionText(section, "Item" + std::to_string(k),
                                 id + ":" + std::to_string(n) + ":" + std::to_string(k));
    }
    ini.WriteSectionText("W" + id, "Save" + std::to_string(n), "done");
    ini.WriteSectionInteger("W" + id, "Last", n);
    ini.Commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_writer <id> <saves>\n");
        return 2;
    }
    const std::string id = argv[1];
    const int saves = std::atoi(argv[2]);
    try {
        for (int n = 0; n < saves; ++n) {
            Save(id, n);
            std::printf("saved %d\n", n);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "registry_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}

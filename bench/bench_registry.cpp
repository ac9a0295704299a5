// Loading a settings file with many values in one key, the program's way (the
// file parsed into the registry tree, then every value read through the
// section calls the stored properties use) against a bare reader (the file
// read, its value lines put into a hash map, every value looked up), in one
// run. Each iteration replaces the file first, so nothing is served from memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "platform/registry/RegistryFile.h"
#include "settings/TRegIniFile.h"

namespace {

// Both loaders read the Count value and the ItemN values under this one section name.
const std::string Section = "Harbinet.ListBox1_Items";

std::string &Directory()
{
    // Made once, on the first call: mkdtemp creates a fresh private directory, and XDG_CONFIG_HOME
    // is pointed at it before any settings file is written.
    static std::string dir = [] {
        char pattern[] = "/tmp/bench_registry.XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        ::setenv("XDG_CONFIG_HOME", made, 1);
        return std::string(made);
    }();
    return dir;
}

// The file is in REGEDIT4 form. Each value is 1024 + i % 60000, so it always has four or five
// digits, which is why the loaders' checks ask for at least four bytes per value. For example,
// values = 2 gives "Count"="2", "Item0"="1024" and "Item1"="1025".
std::string FileText(int values)
{
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\bench\\" + Section + "]\n\"Count\"=\"" +
                       std::to_string(values) + "\"\n";
    for (int i = 0; i < values; ++i)
        text += "\"Item" + std::to_string(i) + "\"=\"" + std::to_string(1024 + i % 60000) + "\"\n";
    return text + "\n";
}

// Puts a new copy of the file in place (a new inode, as a save does).
void ReplaceFile(const std::string &text)
{
    const std::string path = reg::RegistryFile::Path();
    const std::string tmp = path + ".bench";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed open or a short write aborts the whole program, so no benchmark ever times a
    // partial file.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    ::close(fd);
    // Renaming over the old path swaps the whole file in one step, so a reader sees either the old
    // copy or the new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        std::abort();
}

// Any error from mkdir is ignored, so an existing directory is fine; the directory must exist
// before the first write.
void Prepare(const std::string &text)
{
    ::mkdir((Directory() + "/harbinet").c_str(), 0700);
    ReplaceFile(text);
}

void BM_SettingsLoad(benchmark::State &state)
{
    const int values = static_cast<int>(state.range(0));
    const std::string text = FileText(values);
    Prepare(text);
    for (auto _ : state) {
        // Replacing the file sits outside the timed part; only the reading is measured.
        state.PauseTiming();
        ReplaceFile(text);
        state.ResumeTiming();
        // The ini object is built inside the timed part, so both parsing the file and the lookups
        // are counted.
        TRegIniFile ini("Software\\bench");
        const int count = ini.ReadSectionInteger(Section, "Count", 0);
        size_t total = 0;
        for (int i = 0; i < count; ++i)
            total += ini.ReadSectionText(Section, "Item" + std::to_string(i), "").size();
        benchmark::DoNotOptimize(total);
        if (count != values || total < size_t(values) * 4) {
            bench::Fail(state, "read " + std::to_string(count) + " of " + std::to_string(values) + " values");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * values);
}

void BM_BareLoad(benchmark::State &state)
{
    const int values = static_cast<int>(state.range(0));
    const std::string text = FileText(values);
    Prepare(text);
    for (auto _ : state) {
        state.PauseTiming();
        ReplaceFile(text);
        state.ResumeTiming();
        std::string data;
        const int fd = ::open(reg::RegistryFile::Path().c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<size_t>(n));
        ::close(fd);
        std::unordered_map<std::string, std::string> map;
        // This parser handles only lines that start with a quote. For "Item0"="1024", close is 6,
        // the value starts at 9 (past ="), and its length is end − close − 4 = 14 − 6 − 4 = 4. The
        // header and blank lines are skipped.
        for (size_t pos = 0; pos < data.size();) {
            size_t end = data.find('\n', pos);
            if (end == std::string::npos)
                end = data.size();
            if (data[pos] == '"') {
                const size_t close = data.find('"', pos + 1);
                map.emplace(data.substr(pos + 1, close - pos - 1), data.substr(close + 3, end - close - 4));
            }
            pos = end + 1;
        }
        // A missing Count is inserted as an empty string, atoi gives 0, and the check below then
        // fails.
        const int count = std::atoi(map["Count"].c_str());
        size_t total = 0;
        for (int i = 0; i < count; ++i)
            total += map["Item" + std::to_string(i)].size();
        benchmark::DoNotOptimize(total);
        if (count != values || total < size_t(values) * 4) {
            bench::Fail(state, "read " + std::to_string(count) + " of " + std::to_string(values) + " values");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * values);
}

} // namespace

BENCHMARK(BM_SettingsLoad)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoad)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::Run(argc, argv);
}

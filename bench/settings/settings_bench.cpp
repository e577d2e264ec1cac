// What the settings cost the user: loading them at start-up (read and parse
// the registry file, decipher four values), saving the groups a configuration
// reply changes (every commit replaces the file and syncs it), and reading a
// large registry file. The file lives in a temporary folder of the default
// temporary directory, so the save figure reflects that disk.
#include <benchmark/benchmark.h>

#include "settings/testing/TempConfigHome.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/WmRegistryFileFormat.h"

#include <string>

namespace {

VlxAppSettings::Environment variant() {
    VlxAppSettings::Environment e;
    e.versionMajor = 2;
    e.versionMinor = 1;
    e.buildTag = u"B5276";
    e.productIdentifier = u"VellixId_Halvane_Zelt";
    e.defaultChannel = u"MSFT";
    return e;
}

// Each call builds a new registry file object over the same path, so a store opened later shares
// nothing in memory with an earlier one, only what is on disk.
std::unique_ptr<VlxConfigMgrImpl> openStore(const TempConfigHome& home) {
    return std::make_unique<VlxConfigMgrImpl>(
        u"Vellix",
        std::make_unique<WmRegistry>(std::make_shared<WmRegistryFile>(home.registryPath())));
}

void fill(VlxAppSettings& s) {
    s.SetDeviceId(u"0123456789abcdef0123456789abcdef");
    s.SetDeviceModelName(u"Laptop 13");
    s.SetAppService(u"cn=Vellix,cn=Apps,cn=services");
    s.SetChartList(u"chart-weekly");
    s.SetSimilarList(u"similar-");
    s.SetSearchUrl(u"http://localhost:8080/search?q=%s");
    s.SetPortalUrl(u"http://localhost:8080/");
    s.SetConfigExpiry(0x01DB000000000000ull);
    s.SetChartExpiry(0x01DB000000000000ull);
}

// The saving and the loading settings both get these same twenty bytes, so a load runs for the
// same device as the save that wrote the file.
const DeviceUniqueIdBytes kDevice = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void BM_LoadAtStartup(benchmark::State& state) {
    TempConfigHome home;
    {
        // The inner block destroys the writing store and settings before the timed loop starts, so
        // the loop reads back what Save left in the file.
        auto store = openStore(home);
        VlxAppSettings s(*store, variant(), kDevice);
        fill(s);
        if (s.Save(1 | 2 | 4 | 16).failed()) {
            state.SkipWithError("save failed");
            return;
        }
    }
    for (auto _ : state) {
        // Opening the store and building the settings belong to the timed body, because a real
        // start-up pays for them too. Their destruction at the end of each pass is also counted.
        auto store = openStore(home);
        VlxAppSettings s(*store, variant(), kDevice);
        benchmark::DoNotOptimize(s.Load());
        benchmark::DoNotOptimize(s.GetAppService());
    }
}
BENCHMARK(BM_LoadAtStartup)->Unit(benchmark::kMicrosecond);

void BM_SaveAfterConfiguration(benchmark::State& state) {
    TempConfigHome home;
    auto store = openStore(home);
    VlxAppSettings s(*store, variant(), kDevice);
    fill(s);
    for (auto _ : state) {
        if (s.Save(2 | 4).failed()) {
            state.SkipWithError("save failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
    }
}
// Waiting for the disk uses hardly any processor time, so the iteration count and the rate are
// based on wall-clock time instead.
BENCHMARK(BM_SaveAfterConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseLargeFile(benchmark::State& state) {
    std::string content;
    // The size is checked once per key, so the text ends on a whole section just past 1 MiB. A
    // section is about 1.4 KB, which gives a little over 700 of them.
    for (int key = 0; content.size() < 1024 * 1024; ++key) {
        content += "[Software\\Vellix\\k" + std::to_string(key) + "]\n";
        for (int v = 0; v < 20; ++v) {
            // The text holds backslash-escaped quotes, so the parser has to handle escapes as well
            // as plain characters.
            content += "n" + std::to_string(v) + " = sz:\"some text \\\"quoted\\\" value\"\n";
            content += "b" + std::to_string(v) + " = hex:00,11,22,33,44,55,66,77\n";
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(WmRegistryFileFormat::parse(content));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseLargeFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

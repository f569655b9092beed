// lumbrisk_bench: every benchmark group, or with --startup-child the player's
// start-up alone (the start-up benchmark runs itself that way).
#include <cstdlib>
#include <cstring>

#include "bench.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--startup-child") == 0)
        return lumbrisk::bench::runStartupChild();
    lumbrisk::bench::registerFungusBenchmarks();
    lumbrisk::bench::registerEffectBenchmarks();
    lumbrisk::bench::registerSongBenchmarks("/proc/self/exe");
    // Fuzz corpus images to compare the cost estimate on (':' between folders).
    const char* corpus = std::getenv("LUMBRISK_COST_CORPUS");
    lumbrisk::bench::registerCostBenchmarks(corpus != nullptr ? corpus
                                                              : LUMBRISK_FUZZ_CORPUS);
    lumbrisk::bench::registerSeekBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

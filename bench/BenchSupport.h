#pragma once

// What every benchmark program shares: the build it was compiled in, shown
// in the report's header (and in its JSON context), and a failure that ends
// the program with status 1, so that a benchmark whose work produced nothing
// (no events, a tool missing, connections lost) cannot pass for a figure.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#ifndef HARBINET_BUILD_TYPE
#define HARBINET_BUILD_TYPE "" // bench/CMakeLists.txt passes CMAKE_BUILD_TYPE
#endif

namespace bench {

// "RelWithDebInfo, optimized": the CMake build type and what the compiler did.
inline std::string BuildType()
{
    std::string type = HARBINET_BUILD_TYPE;
    if (type.empty())
        type = "no build type";
#if defined(__OPTIMIZE__)
    type += ", optimized";
#else
    type += ", not optimized";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    type += ", with sanitizers";
#endif
    return type;
}

inline bool &Failed()
{
    static bool failed = false;
    return failed;
}

// Ends the running benchmark with an error and makes the program's status 1.
inline void Fail(benchmark::State &state, const std::string &why)
{
    Failed() = true;
    state.SkipWithError(why.c_str());
}

// Runs the benchmarks the command line selects; 1 when one failed or none ran.
inline int Run(int argc, char **argv)
{
    benchmark::AddCustomContext("harbinet_build", BuildType());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "no benchmark matched\n");
        return 1;
    }
    if (Failed()) {
        std::fprintf(stderr, "a benchmark failed: its work produced nothing, or it could not run\n");
        return 1;
    }
    return 0;
}

} // namespace bench

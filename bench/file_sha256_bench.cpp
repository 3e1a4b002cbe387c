// Hashing throughput of file_sha256 on a 1 GiB sparse file, beside the
// system's sha256sum on the same file in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cd/image_digest.hpp"

namespace {

// Times two ways of hashing the same temporary file: in process through kov::detail::file_sha256,
// and as a child process started through the shell. Both cases take the path from sparse_file(),
// whose first call creates the file, so their byte rates compare directly.
constexpr std::uint64_t file_bytes = 1ULL << 30;

const std::filesystem::path& sparse_file() {
    // Runs once per process. Truncating before extending drops whatever an earlier run left under
    // this name, so the whole file reads as zeros.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "kov-sha256-bench.img";
        std::ofstream(p, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(p, file_bytes);
        return p;
    }();
    return path;
}

void FileSha256(benchmark::State& state) {
    const std::string path = sparse_file().string();
    for (auto _ : state) benchmark::DoNotOptimize(kov::detail::file_sha256(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

void Sha256sumProgram(benchmark::State& state) {
    const std::string command = "sha256sum '" + sparse_file().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

// Wall time is what counts: sha256sum works in a child process, whose CPU time the benchmark's own
// CPU clock would miss.
BENCHMARK(FileSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

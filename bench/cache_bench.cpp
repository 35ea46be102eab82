// What one stored chunk costs, against what the disk costs for the same bytes.
//
// BM_WriteFsync is the floor: one plain 32768-byte write followed by fsync.
// BM_PutChunk stores a 32768-byte chunk through the cache: one transaction of
// the chunk and its file record, whose commit flushes the log once, plus its
// share of the checkpoints that write the pages into the file and flush it,
// one after every MiB written. The log carries every page the store changes
// (here, where chunks are overwritten, the old pages too), checksummed, so
// the bytes written are about twice the chunk's and its time can at best be
// about twice the floor: floor / PutChunk near 0.5. BM_PutFileInfo is one
// commit of a small record, to tell the cost of a flush from that of the
// bytes it writes; BM_PutChunk/16384 shows what a large file's record adds.
//
// Both write into one fresh folder under $KESTROVIA_BENCH_DIR (default
// /var/tmp, which is on disk where /tmp may be memory), so both pay the same
// disk. The ratio is printed after the table.

#include "engine/cache/single_dbcache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kChunk = 32768;
// Writes cycle over 256 chunk slots (8 MiB), so both files stop growing
// after the first round and the steady state is overwriting.
constexpr std::uint32_t kSlots = 256;

std::string g_dir;

std::string MakeBenchDir() {
    const char* base = std::getenv("KESTROVIA_BENCH_DIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/var/tmp") + "/kestrovia-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    return buffer.data();
}

void BM_WriteFsync(benchmark::State& state) {
    const std::string path = g_dir + "/baseline";
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot create the baseline file");
        return;
    }
    const std::vector<char> data(kChunk, 'b');
    std::uint32_t i = 0;
    for (auto _ : state) {
        const off_t offset = static_cast<off_t>(i++ % kSlots) * kChunk;
        if (pwrite(fd, data.data(), kChunk, offset) != static_cast<ssize_t>(kChunk) || fsync(fd) != 0) {
            state.SkipWithError("write or fsync failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
    close(fd);
}

// A fresh cache in its own folder, with the record of a file of `chunks`
// chunks that are all listed as cached.
class BenchCache {
public:
    BenchCache(const std::string& name, std::uint32_t chunks) : dir_(g_dir + "/" + name) {
        std::filesystem::create_directory(dir_);
        ok_ = cache_.Open(dir_);
        FileInfo info;
        info.file_size = static_cast<std::uint64_t>(chunks) * kChunk;
        for (std::uint32_t c = 0; c < chunks; ++c) {
            info.chunks.insert(c);
        }
        ok_ = ok_ && cache_.PutFileInfo(kFileId, info);
    }

    bool ok() const { return ok_; }
    single_dbcache& cache() { return cache_; }

    static constexpr const char* kFileId = "/bench/lecture.wmv";

private:
    std::string dir_;
    single_dbcache cache_;
    bool ok_ = false;
};

// The argument is the number of chunks the file's record lists: every stored
// chunk rewrites (and syncs) that whole record, 4 bytes per listed chunk.
void BM_PutChunk(benchmark::State& state) {
    const auto listed = static_cast<std::uint32_t>(state.range(0));
    BenchCache bench("put_chunk_" + std::to_string(listed), listed);
    if (!bench.ok()) {
        state.SkipWithError("cannot open the cache");
        return;
    }
    const std::vector<char> data(kChunk, 'c');
    std::uint32_t i = 0;
    for (auto _ : state) {
        if (!bench.cache().PutChunk({BenchCache::kFileId, i++ % kSlots}, data.data(), kChunk)) {
            state.SkipWithError("PutChunk failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

void BM_PutFileInfo(benchmark::State& state) {
    BenchCache bench("put_file_info", 0);
    if (!bench.ok()) {
        state.SkipWithError("cannot open the cache");
        return;
    }
    FileInfo info;
    info.file_size = static_cast<std::uint64_t>(kSlots) * kChunk;
    std::uint32_t i = 0;
    for (auto _ : state) {
        info.chunks.insert(i++ % kSlots);
        if (!bench.cache().PutFileInfo(BenchCache::kFileId, info)) {
            state.SkipWithError("PutFileInfo failed");
            break;
        }
    }
}

// Several repetitions, interleaved at random (see main), so that a change of
// load on the machine falls on both sides of the ratio alike.
BENCHMARK(BM_WriteFsync)->UseRealTime()->MinTime(1.0)->Repetitions(5);
// 256 listed chunks: the 8 MiB file the writes cycle over (a 1 KiB record);
// 16384: a 512 MiB file (a 64 KiB record).
BENCHMARK(BM_PutChunk)->Arg(kSlots)->Arg(16384)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_PutFileInfo)->UseRealTime()->MinTime(1.0)->Repetitions(5);

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The console table, and the real time per iteration of every repetition, for
// the ratio of the medians printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                seconds_[run.run_name.function_name + "/" + run.run_name.args].push_back(run.real_accumulated_time /
                                                               static_cast<double>(run.iterations));
            }
        }
    }

    void PrintRatio() const {
        const auto floor = seconds_.find("BM_WriteFsync/");
        const auto put = seconds_.find("BM_PutChunk/" + std::to_string(kSlots));
        const auto info = seconds_.find("BM_PutFileInfo/");
        const auto large = seconds_.find("BM_PutChunk/16384");
        if (floor == seconds_.end() || put == seconds_.end() || info == seconds_.end() || large == seconds_.end()) {
            return;
        }
        const double floor_s = Median(floor->second);
        const double put_s = Median(put->second);
        std::printf("medians per 32768-byte chunk in %s: write+fsync %.3f ms, PutChunk %.3f ms "
                    "(PutFileInfo, one commit of one page: %.3f ms)\n",
                    g_dir.c_str(), floor_s * 1e3, put_s * 1e3, Median(info->second) * 1e3);
        std::printf("ratio write+fsync / PutChunk = %.3f (one log flush and twice the bytes per chunk: at best about 0.5)\n", floor_s / put_s);
        std::printf("PutChunk into a file record listing 16384 chunks: %.3f ms\n", Median(large->second) * 1e3);
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaving is the default here; a flag on the command line still wins.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    g_dir = MakeBenchDir();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}

// pgg-checkpoint-cost: what checkpointing costs a run, for showing that it
// grows with the run and not with its square. Runs the independent streams
// (NI 4, LN 4, side 50) to a fixed realisation count in a fresh directory,
// in cells of at most 1000 realisations at densities 50, 51, ..., and
// prints the checkpoints saved, the bytes the process wrote while saving
// them (from /proc/self/io, so every file the save writes counts), and the
// seconds spent saving, on the clock and as the saving thread's CPU time.
// Usage: pgg-checkpoint-cost REALISATIONS DIR [THREADS [synced|unsynced]]
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "protocol/console_texts.hpp"
#include "sweep/sweep_hooks.hpp"
#include "sweep/sweep_runner.hpp"

namespace {

// Bytes this process has handed to write() so far.
std::uint64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// CPU seconds of the calling thread: what a save costs, whether or not the
// workers beside it keep the thread off its core.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: pgg-checkpoint-cost REALISATIONS DIR [THREADS [synced|unsynced]]\n";
        return 2;
    }
    pgg::SweepArgs args;
    args.ln = "4";
    args.ni = "4";
    const long total = std::atol(argv[1]);
    const long cells = (total + 999) / 1000;
    if (total < 1 || total % cells != 0) {
        std::cerr << "REALISATIONS must be a positive count that splits evenly into cells of at most 1000\n";
        return 2;
    }
    std::string densities;
    for (long c = 0; c < cells; ++c) {
        if (c) densities.push_back(',');
        densities.append(std::to_string(50 + c));
    }
    args.density = densities;
    args.size = "50";
    args.seed = "1";
    args.streams = "independent";
    args.realisations = std::to_string(total / cells);
    args.out = argv[2];
    args.threads = argc >= 4 ? argv[3] : "0";
    args.quiet = true;
    args.progress = false;
    std::filesystem::remove_all(args.out);
    std::filesystem::create_directories(args.out);

    pgg::SweepHooks hooks;
    hooks.durability = argc == 5 && std::string(argv[4]) == "unsynced" ? pgg::Durability::Unsynced
                                                                       : pgg::Durability::Synced;
    long saves = 0;
    std::uint64_t bytes = 0, bytesBefore = 0;
    double seconds = 0, cpu = 0, cpuBefore = 0;
    std::chrono::steady_clock::time_point start;
    hooks.onCheckpoint = [&](int, bool saved) {
        if (!saved) {
            bytesBefore = BytesWritten();
            cpuBefore = ThreadSeconds();
            start = std::chrono::steady_clock::now();
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ThreadSeconds() - cpuBefore;
        bytes += BytesWritten() - bytesBefore;
        ++saves;
    };
    std::ostringstream out, err;
    const int status = pgg::RunSweep(args, "bench", pgg::TextsForCodeset("UTF-8"), {out, err, false}, hooks);
    if (status != 0) {
        std::cerr << err.str();
        return status;
    }
    std::printf("realisations %s, checkpoints %ld, bytes %llu (%.1f per checkpoint), seconds %.4f (cpu %.4f)\n", argv[1],
                saves, static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / static_cast<double>(saves),
                seconds, cpu);
    return 0;
}

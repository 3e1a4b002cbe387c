// A few helper threads, started once and joined at teardown, that share the
// bands of one job with the calling thread. The display shader is their only
// user: its output rows are independent, and a band touches nothing but the
// frame copy it reads and the rows it writes, never the machine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kov {

class BandPool {
public:
    // `workers` counts the calling thread, so 0 or 1 starts no helper. A
    // helper the system refuses to start is done without.
    explicit BandPool(std::uint32_t workers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The calling thread and the helpers that were started.
    std::uint32_t workers() const { return static_cast<std::uint32_t>(helpers_.size()) + 1; }

    // Calls job(band, worker) once for each band 0..bands-1 and returns when
    // every call has returned. Worker 0 is the calling thread; each worker
    // runs its bands one after another, so a worker may own scratch space.
    // A band that throws does not stop the others: the first exception is
    // rethrown here once every band has run.
    template <class Job>
    void run(std::uint32_t bands, Job& job) {
        dispatch(bands, [](void* j, std::uint32_t band, std::uint32_t worker) {
            (*static_cast<Job*>(j))(band, worker);
        }, &job);
    }

private:
    using Entry = void (*)(void*, std::uint32_t, std::uint32_t);

    void dispatch(std::uint32_t bands, Entry entry, void* job);
    void helper_main(std::uint32_t worker);
    // Claims and runs bands of job `generation` until none is left.
    void take_bands(std::uint32_t generation, Entry entry, void* job, std::uint32_t bands, std::uint32_t worker);

    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: a new job or the end
    std::condition_variable done_;  // caller: the last band has finished
    bool stopping_ = false;
    // The job being run, published under the mutex with its generation.
    std::uint32_t generation_ = 0;
    Entry entry_ = nullptr;
    void* job_ = nullptr;
    std::uint32_t bands_ = 0;
    // Generation in the high half, next unclaimed band in the low half: a
    // helper that wakes late for a job already finished cannot claim a band
    // of the next one with the old job's entry.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::uint32_t> finished_{0};
    std::exception_ptr failure_;
    std::vector<std::thread> helpers_;
};

// How many workers the display shader uses on this machine: every
// processor, up to four; one where the count is unknown.
std::uint32_t default_band_workers();

}  // namespace kov

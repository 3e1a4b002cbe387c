// The display shader's helper threads: one job at a time, bands claimed one
// by one so that a helper the system schedules late simply takes fewer.
#include "desktop/band_pool.hpp"

#include <algorithm>
#include <system_error>

namespace kov {

namespace {

// Splits a job into numbered bands that the calling thread and sleeping helpers claim from one
// atomic counter. dispatch publishes the job under the mutex, wakes the helpers, claims bands
// itself, then waits until the finished count reaches the total. Only one dispatch may run at a
// time, because the job fields and counters are shared.
constexpr std::uint64_t band_mask = 0xFFFFFFFFu;

}  // namespace

// With workers = 4, three helpers get numbers 1 to 3. Stopping at the first failed start keeps the
// numbers contiguous and below workers().
BandPool::BandPool(std::uint32_t workers) {
    const std::uint32_t helpers = workers > 1 ? workers - 1 : 0;
    helpers_.reserve(helpers);
    for (std::uint32_t i = 0; i < helpers; ++i) {
        try {
            helpers_.emplace_back([this, worker = i + 1] { helper_main(worker); });
        } catch (const std::system_error&) {
            // Fewer helpers only make the shader slower, never different.
            break;
        }
    }
}

BandPool::~BandPool() {
    {
        // Setting the flag under the mutex keeps a helper from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : helpers_) thread.join();
}

void BandPool::dispatch(std::uint32_t bands, Entry entry, void* job) {
    if (bands == 0) return;
    if (helpers_.empty() || bands == 1) {
        std::exception_ptr failure;
        for (std::uint32_t band = 0; band < bands; ++band) {
            try {
                entry(job, band, 0);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return;
    }
    std::uint32_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        entry_ = entry;
        job_ = job;
        bands_ = bands;
        failure_ = nullptr;
        finished_.store(0);
        // For generation 3 this stores 3 in the high half and band 0 in the low half.
        claim_.store(std::uint64_t{generation} << 32);
    }
    wake_.notify_all();
    take_bands(generation, entry, job, bands, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == bands; });
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void BandPool::take_bands(std::uint32_t generation, Entry entry, void* job, std::uint32_t bands,
                          std::uint32_t worker) {
    std::uint64_t claim = claim_.load();
    for (;;) {
        if ((claim >> 32) != generation || (claim & band_mask) >= bands) return;
        // A failed exchange reloads claim, so the loop checks generation and band again before
        // retrying.
        if (!claim_.compare_exchange_weak(claim, claim + 1)) continue;
        const auto band = static_cast<std::uint32_t>(claim & band_mask);
        try {
            entry(job, band, worker);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        // Bands that threw count too; otherwise the caller would wait forever.
        if (finished_.fetch_add(1) + 1 == bands) {
            // Taking the mutex orders this wake-up after the caller's check.
            std::lock_guard lock(mutex_);
            done_.notify_one();
        }
        claim = claim_.load();
    }
}

void BandPool::helper_main(std::uint32_t worker) {
    // Generations start at 1, so a helper that starts after the first dispatch still notices that
    // job.
    std::uint32_t seen = 0;
    for (;;) {
        Entry entry = nullptr;
        void* job = nullptr;
        std::uint32_t bands = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            entry = entry_;
            job = job_;
            bands = bands_;
        }
        take_bands(seen, entry, job, bands, worker);
    }
}

std::uint32_t default_band_workers() {
    const unsigned processors = std::thread::hardware_concurrency();
    // A count of 0 becomes 1, and 16 becomes 4.
    return std::clamp<unsigned>(processors, 1, 4);
}

}  // namespace kov

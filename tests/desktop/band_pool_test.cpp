// The band pool: every band of a job runs exactly once, on the caller alone
// when there are no helpers, one band at a time per worker, jobs kept apart,
// and a failing band reported to the caller only after every band ran.
#include "desktop/band_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kov {
namespace {

TEST(BandPool, EveryBandRunsOnceOnAKnownWorker) {
    const std::uint32_t band_counts[] = {0, 1, 2, 7, 100};
    for (std::uint32_t workers : {0u, 1u, 2u, 4u}) {
        BandPool pool(workers);
        ASSERT_EQ(pool.workers(), workers == 0 ? 1u : workers);
        for (std::uint32_t bands : band_counts) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << bands << " bands");
            std::vector<std::atomic<int>> runs(bands);
            std::atomic<bool> worker_in_range{true};
            auto job = [&](std::uint32_t band, std::uint32_t worker) {
                runs[band].fetch_add(1);
                if (worker >= pool.workers()) worker_in_range = false;
            };
            pool.run(bands, job);
            for (std::uint32_t b = 0; b < bands; ++b) EXPECT_EQ(runs[b].load(), 1) << "band " << b;
            EXPECT_TRUE(worker_in_range.load());
        }
    }
}

TEST(BandPool, WithoutHelpersTheCallerRunsTheBandsInOrder) {
    BandPool pool(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::uint32_t> order;
    bool on_caller = true;
    auto job = [&](std::uint32_t band, std::uint32_t worker) {
        order.push_back(band);
        on_caller = on_caller && worker == 0 && std::this_thread::get_id() == caller;
    };
    pool.run(5, job);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(on_caller);
}

TEST(BandPool, AWorkerRunsOneBandAtATime) {
    // The shader gives each worker its own scratch rows; two bands of one
    // worker at once would share them.
    BandPool pool(4);
    std::vector<std::atomic<int>> inside(pool.workers());
    std::atomic<bool> overlapped{false};
    auto job = [&](std::uint32_t, std::uint32_t worker) {
        if (inside[worker].fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside[worker].fetch_sub(1);
    };
    for (int i = 0; i < 200; ++i) pool.run(16, job);
    EXPECT_FALSE(overlapped.load());
}

TEST(BandPool, JobAfterJobEachSeesOnlyItsOwnBands) {
    // Helpers woken late for a finished job must not run bands of the next
    // one with the old job: each job counts its own bands.
    BandPool pool(4);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const std::uint32_t bands = 1 + i % 9;
        std::atomic<std::uint32_t> sum{0};
        auto job = [&](std::uint32_t band, std::uint32_t) { sum.fetch_add(band + 1); };
        pool.run(bands, job);
        ASSERT_EQ(sum.load(), bands * (bands + 1) / 2) << "job " << i;
    }
}

TEST(BandPool, AFailingBandReachesTheCallerAfterEveryBandRan) {
    for (std::uint32_t workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        BandPool pool(workers);
        std::atomic<int> ran{0};
        auto job = [&](std::uint32_t band, std::uint32_t) {
            ran.fetch_add(1);
            if (band == 5) throw std::runtime_error("band 5 failed");
        };
        try {
            pool.run(20, job);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "band 5 failed");
        }
        EXPECT_EQ(ran.load(), 20);
        // The pool takes the next job as usual.
        std::atomic<int> next{0};
        auto count = [&](std::uint32_t, std::uint32_t) { next.fetch_add(1); };
        pool.run(8, count);
        EXPECT_EQ(next.load(), 8);
    }
}

}  // namespace
}  // namespace kov

// The drive's fixed delays, in master-clock ticks (21477273 per second).
#pragma once

#include <cstdint>

#include "cd/disc_geometry.hpp"
#include "cd/master_clock.hpp"

namespace kov::detail {

inline constexpr std::uint64_t cd_selection_ticks = 75000;         // select to COMMAND
inline constexpr std::uint64_t cd_abort_selection_ticks = 900000;  // select during DATA IN to COMMAND
inline constexpr std::uint64_t cd_command_byte_ticks = 3000;       // ACK released to the next command REQ
inline constexpr std::uint64_t cd_good_after_data_ticks = 3000;    // last data byte to GOOD
inline constexpr std::uint64_t cd_test_unit_ready_ticks = 450000;
inline constexpr std::uint64_t cd_status_byte_ticks = 1500;  // status and message bytes, and BUS FREE
inline constexpr std::uint64_t cd_data_byte_ticks = 900;     // reply bytes other than sector data
inline constexpr std::uint64_t cd_toc_reply_ticks = 9000;
inline constexpr std::uint64_t cd_auto_ack_ticks = 21;  // ACK held by a $1808 read
// One sector at single speed, rounded down.
inline constexpr std::uint64_t cd_sector_ticks = master_clock_hz / frames_per_second;
// A load postponed because the host still holds the previous sector waits
// for the disc to come round again.
inline constexpr std::uint64_t cd_sector_retry_ticks = 6228408;
// Bound on the time points one clock advance may handle.
inline constexpr std::uint32_t cd_event_budget = 1000000;

}  // namespace kov::detail

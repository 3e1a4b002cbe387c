// Whether the process a file name names still runs: this process and the
// first one do, an identifier above any the system hands out does not, and
// identifiers no process can have are not asked at all.
#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace kov {
namespace {

TEST(ProcessPresence, RunningAbsentOrUnknown) {
    const struct {
        std::uint64_t id;
        ProcessPresence expected;
    } rows[] = {
        {process_id(), ProcessPresence::running},
        {1, ProcessPresence::running},
        // Linux hands out identifiers below 2^22 at most.
        {2147483647, ProcessPresence::absent},
        // 0 and what does not fit an identifier would name process groups.
        {0, ProcessPresence::unknown},
        {2147483648, ProcessPresence::unknown},
        {~std::uint64_t{0}, ProcessPresence::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(process_presence(row.id), row.expected);
    }
}

}  // namespace
}  // namespace kov

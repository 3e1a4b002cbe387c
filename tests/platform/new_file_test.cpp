// A new file published whole: until the move nothing stands under the
// target's name, and every failure, wherever it strikes, leaves the target
// as it was and no temporary file beside it.

#include "platform/new_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// Stands between the target's name and the process id in a temporary name: "picture" gives a name
// that begins "picture.kov-test-", then the id and a dash.
constexpr std::string_view marker = ".kov-test-";

// The stream is a temporary that dies at the end of the statement, so the bytes are flushed and
// the file is closed before the caller goes on. A file already at the path is truncated.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted, since a directory iterator promises no order. A symbolic link is listed under its own
// name even when it dangles, so leftovers of either kind show up in the comparisons.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewFile, TheNameStaysEmptyUntilTheWholeFileMovesThere) {
    test::ScratchDir scratch;
    const fs::path target = scratch / "picture";
    const std::string bytes(200000, 'p');  // more than the output's buffer
    std::vector<std::string> at_move;
    std::string temporary_bytes;
    OutputFaults faults;
    // Runs once the temporary file is complete but before it moves. It only records what it sees;
    // the checks wait until the call has returned.
    faults.before_publish = [&](const fs::path&) {
        at_move = names_in(scratch.path());
        // Read only when exactly one entry stands there, so the index is valid. Any other count is
        // left for the size assertion below to report.
        if (at_move.size() == 1) temporary_bytes = read_file(scratch / at_move[0]);
    };
    EXPECT_EQ(publish_new_file(target, marker, [&](OutputFile& file) { return file.write(bytes); }, faults),
              NewFileOutcome::published);
    // A kill at the move would have left this: the synced temporary file,
    // named for its target and its process, and nothing at the target.
    ASSERT_EQ(at_move.size(), 1u);
    // Only the beginning is compared, because what follows the last dash is not fixed by the
    // target and the process.
    EXPECT_TRUE(at_move[0].starts_with("picture.kov-test-" + std::to_string(::getpid()) + "-")) << at_move[0];
    EXPECT_EQ(temporary_bytes, bytes);
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"picture"});
    EXPECT_EQ(read_file(target), bytes);
}

TEST(NewFile, AFailureAnywhereLeavesTheTargetAsItWasAndNoTemporaryFile) {
    enum class Standing { nothing, file, dangling_link };
    struct Case {
        const char* name;
        Standing before;
        OutputFaults faults;
        // Makes the writer callback return false before it writes a byte, which must count as a
        // failed write.
        bool writer_refuses;
        NewFileOutcome expected;
    };
    const std::string other = "another process's file";
    // Not const, because the last row gets its hook after the table is built.
    std::vector<Case> cases = {
        {"file at the target", Standing::file, {}, false, NewFileOutcome::target_taken},
        {"dangling link at the target", Standing::dangling_link, {}, false, NewFileOutcome::target_taken},
        {"creation refused", Standing::nothing, {.create = true}, false, NewFileOutcome::not_created},
        {"device full part way", Standing::nothing, {.capacity = 10}, false, NewFileOutcome::write_failed},
        {"writer refuses", Standing::nothing, {}, true, NewFileOutcome::write_failed},
        {"sync fails", Standing::nothing, {.sync = true}, false, NewFileOutcome::write_failed},
        {"close fails", Standing::nothing, {.close = true}, false, NewFileOutcome::write_failed},
        {"file appears at the target before the move", Standing::nothing, {}, false, NewFileOutcome::target_taken},
    };
    // Reaches the row by position: the case with the late file must stay last, or the hook lands
    // on another row and both expectations go wrong.
    cases.back().faults.before_publish = [&](const fs::path& at) { write_file(at, other); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const fs::path target = scratch / "target";
        if (c.before == Standing::file) write_file(target, other);
        if (c.before == Standing::dangling_link) fs::create_symlink(scratch / "nowhere", target);
        // The writer offers 100 bytes, so the row with a capacity of 10 runs out part way, while
        // the other rows have room for them all.
        const auto outcome = publish_new_file(
            target, marker, [&](OutputFile& file) { return !c.writer_refuses && file.write(std::string(100, 'x')); },
            c.faults);
        EXPECT_EQ(outcome, c.expected);
        // A set hook counts as true, so the late file is expected in the directory just like one
        // that was there from the start.
        const bool something_there = c.before != Standing::nothing || c.faults.before_publish;
        EXPECT_EQ(names_in(scratch.path()), something_there ? std::vector<std::string>{"target"}
                                                            : std::vector<std::string>{});
        // The link itself is examined, not what it points to. That "nowhere" still does not exist
        // shows nothing was written through the link.
        if (c.before == Standing::dangling_link) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
            EXPECT_FALSE(fs::exists(scratch / "nowhere"));
        } else if (something_there) {
            EXPECT_EQ(read_file(target), other);
        }
    }
}

TEST(NewFile, TemporaryNamesFitTheLimitStartUpChecks) {
    // Both numbers are the largest 64-bit values, 20 digits each, and the last attempt is 127, so
    // this is the longest suffix the marker can get: 10 + 20 + 1 + 20 + 1 + 3 = 55 characters.
    const fs::path name = temporary_output_name("dir/out.ppm", marker, 18446744073709551615u,
                                                18446744073709551615u, temporary_output_attempts - 1);
    EXPECT_EQ(name, "dir/out.ppm.kov-test-18446744073709551615-18446744073709551615-127");
    // The limit covers the last path component alone, so "dir/" is left out: 7 characters of
    // "out.ppm" plus the suffix.
    EXPECT_EQ(name.filename().string().size(), std::string("out.ppm").size() + temporary_suffix_limit(marker));
}

}  // namespace
}  // namespace kov

// What stands at a path, asked without following it, the file-name limit
// of a directory, and whether a directory takes a new file.

#include "platform/file_status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

class FileStatusTest : public ::testing::Test {
protected:
    std::ptrdiff_t entries() const {
        return std::distance(fs::recursive_directory_iterator(dir_), fs::recursive_directory_iterator());
    }
    test::ScratchDir scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_F(FileStatusTest, RedirectingEntriesAreLinksSpecialFilesAndUnreadableStatus) {
    std::ofstream(dir_ / "file") << "x";
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    struct Case {
        fs::path path;
        bool expected;
    };
    const Case cases[] = {
        {dir_ / "file", false},       {dir_ / "sub", false},
        {dir_ / "link-to-sub", true}, {dir_ / "dangling", true},
        {dir_ / "missing", true},     {"/dev/null", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(is_redirecting_entry(c.path), c.expected);
    }
}

TEST_F(FileStatusTest, NameLimitIsKnownForAnOrdinaryDirectory) {
    const auto limit = file_name_limit(dir_);
    ASSERT_TRUE(limit.has_value());
    EXPECT_GE(*limit, 14u);  // the smallest limit POSIX allows
    EXPECT_FALSE(file_name_limit(dir_ / "missing").has_value());
}

// Root passes every permission check, so besides a mode that forbids
// writing (asked only of others), the refusals come from paths no
// permission can help: a missing directory, a regular file in place of one,
// and procfs, which creates no file for anyone and has no unnamed files
// either, so its answer comes from the named probe.
TEST_F(FileStatusTest, ADirectoryTakesANewFileOnlyWhenCreationSucceedsAndNothingStays) {
    std::ofstream(dir_ / "file") << "x";
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
    fs::create_directory(dir_ / "read-only");
    fs::permissions(dir_ / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        fs::path directory;
        bool expected;
    };
    const Case cases[] = {
        {dir_, true},
        {dir_ / "sub", true},
        {dir_ / "link-to-sub", true},  // a link to a directory is where the file would go
        {dir_ / "missing", false},
        {dir_ / "file", false},
        {dir_ / "file" / "below", false},
        {"/proc", false},
        {dir_ / "read-only", ::geteuid() == 0},
    };
    const auto before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory.string());
        EXPECT_EQ(directory_accepts_new_file(c.directory), c.expected);
    }
    EXPECT_EQ(entries(), before);
    fs::permissions(dir_ / "read-only", fs::perms::owner_all);

    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    EXPECT_TRUE(directory_accepts_new_file(""));  // the current directory
    fs::current_path(cwd);
}

TEST_F(FileStatusTest, NamedProbeSkipsTakenNamesNeverFollowsALinkAndLeavesNothing) {
    constexpr std::uint64_t pid = 4242;
    // The first probe name holds a dangling link: opening it would create its
    // target elsewhere.
    fs::create_directory(dir_ / "probe");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "probe" / ".kov-probe-4242-0");
    std::ofstream(dir_ / "probe" / ".kov-probe-4242-1") << "someone's file";
    EXPECT_TRUE(detail::named_probe_accepts_new_file(dir_ / "probe", pid));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "probe" / ".kov-probe-4242-0"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "probe"), fs::directory_iterator()), 2);

    EXPECT_FALSE(detail::named_probe_accepts_new_file(dir_ / "missing", pid));
    EXPECT_FALSE(detail::named_probe_accepts_new_file("/proc", pid));
}

}  // namespace
}  // namespace kov

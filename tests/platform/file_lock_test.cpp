// Advisory locks that mark a file as being written: taken only on the regular
// file at a name (never through a link, never opening a pipe), refused while
// another open file holds them, and the removal that only a lock allows.
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Outcome = FileLock::Outcome;

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_ / "file") << "x";
        fs::create_directory(dir_ / "sub");
        fs::create_symlink(dir_ / "file", dir_ / "link");
        fs::create_symlink(dir_ / "missing", dir_ / "dangling");
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    }

    test::ScratchDir scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_F(FileLockTest, OnlyTheRegularFileAtTheNameIsLocked) {
    const struct {
        const char* name;
        Outcome expected;
    } rows[] = {
        {"file", Outcome::locked},  {"missing", Outcome::held}, {"link", Outcome::held},
        {"dangling", Outcome::held}, {"sub", Outcome::held},     {"pipe", Outcome::held},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileLock lock;
        EXPECT_EQ(lock.take(dir_ / row.name), row.expected);
    }
}

TEST_F(FileLockTest, ALockIsHeldUntilReleased) {
    FileLock first;
    ASSERT_EQ(first.take(dir_ / "file"), Outcome::locked);
    FileLock second;
    EXPECT_EQ(second.take(dir_ / "file"), Outcome::held);
    // A link to the locked file is not a way round it: it is never followed.
    EXPECT_EQ(second.take(dir_ / "link"), Outcome::held);
    first.release();
    EXPECT_EQ(second.take(dir_ / "file"), Outcome::locked);
    // Taking another file lets go of the first.
    std::ofstream(dir_ / "other") << "y";
    EXPECT_EQ(second.take(dir_ / "other"), Outcome::locked);
    EXPECT_EQ(first.take(dir_ / "file"), Outcome::locked);
}

TEST_F(FileLockTest, RemovalNeedsTheLock) {
    {
        FileLock writer;
        ASSERT_EQ(writer.take(dir_ / "file"), Outcome::locked);
        EXPECT_FALSE(remove_unlocked_file(dir_ / "file"));
        EXPECT_TRUE(fs::exists(dir_ / "file"));
    }
    // Links, directories and pipes stay, and so does what a link names.
    for (const char* name : {"link", "dangling", "sub", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(remove_unlocked_file(dir_ / name));
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / name)));
    }
    EXPECT_TRUE(fs::exists(dir_ / "file"));
    EXPECT_TRUE(remove_unlocked_file(dir_ / "file"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "file")));
    EXPECT_FALSE(remove_unlocked_file(dir_ / "file"));
}

}  // namespace
}  // namespace kov

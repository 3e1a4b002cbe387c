// What stands at a path, asked without following it, and the file-name limit
// of a directory.

#include "platform/file_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

class FileStatusTest : public ::testing::Test {
protected:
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

}  // namespace
}  // namespace kov

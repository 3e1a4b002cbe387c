// Exclusive creation and publishing without replacement on the real file
// system, and the entry-type and name-limit queries.

#include "platform/file_publish.hpp"
#include "platform/file_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kov {
namespace {

namespace fs = std::filesystem;

// Exercises a file publisher on the real file system: it creates a temporary name exclusively,
// takes bytes and then moves the file to its target without replacing anything there. The tests
// follow that order, create, write, sync, publish, close, and then read the directory back to see
// which names and bytes remain. Each test gets its own directory from the fixture, so names such
// as "temp" and "target" can recur between tests. The last two tests ask only about entry types
// and name limits and use no publisher.
class FilePublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name keep test processes running side by side apart;
        // create_directories would accept an existing directory without complaint.
        dir_ = fs::temp_directory_path() /
               ("kov-publish-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing, and remove_all deletes
        // links themselves, not what they point to.
        fs::remove_all(dir_, ignored);
    }
    static void write_file(const fs::path& path, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes can be read back
        // right after the call.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(FilePublishTest, CreationNeverOpensWhatIsAlreadyThere) {
    write_file(dir_ / "file", "keep");
    // An ordinary creating open would follow this link and make "missing"; the last check of the
    // test shows that it did not.
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    struct Case {
        fs::path path;
        CreateOutcome expected;
    };
    const Case cases[] = {
        {dir_ / "new", CreateOutcome::created},
        {dir_ / "file", CreateOutcome::name_taken},
        {dir_ / "dangling", CreateOutcome::name_taken},
        {dir_ / "no-such-directory" / "new", CreateOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // A new publisher for each row keeps one outcome from affecting the next.
        const auto files = make_file_publisher();
        EXPECT_EQ(files->create(c.path), c.expected);
        files->close();
    }
    EXPECT_EQ(read_file(dir_ / "file"), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilePublishTest, PublishMovesTheFileAndDropsTheTemporaryName) {
    const auto files = make_file_publisher();
    ASSERT_EQ(files->create(dir_ / "temp"), CreateOutcome::created);
    ASSERT_TRUE(files->write("abc", 3));
    ASSERT_TRUE(files->sync());
    ASSERT_TRUE(files->publish(dir_ / "target"));
    files->close();
    EXPECT_EQ(read_file(dir_ / "target"), "abc");
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "temp")));
}

TEST_F(FilePublishTest, PublishNeverReplacesAnExistingTarget) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link at target" : "file at target");
        const fs::path target = dir_ / (dangling ? "link" : "target");
        if (dangling) {
            fs::create_symlink(dir_ / "nowhere", target);
        } else {
            write_file(target, "other");
        }
        const auto files = make_file_publisher();
        // Both passes share one directory, so each needs its own temporary and target names.
        const fs::path temp = dir_ / (dangling ? "temp-link" : "temp-file");
        ASSERT_EQ(files->create(temp), CreateOutcome::created);
        ASSERT_TRUE(files->write("abc", 3));
        EXPECT_FALSE(files->publish(target));
        files->close();
        // A refused publish leaves the written bytes under the temporary name.
        EXPECT_EQ(read_file(temp), "abc");
        if (dangling) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
            EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        } else {
            EXPECT_EQ(read_file(target), "other");
        }
    }
}

TEST_F(FilePublishTest, RemoveDropsTheTemporaryName) {
    const auto files = make_file_publisher();
    ASSERT_EQ(files->create(dir_ / "temp"), CreateOutcome::created);
    files->remove();
    files->close();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FilePublishTest, RedirectingEntriesAreLinksSpecialFilesAndUnreadableStatus) {
    write_file(dir_ / "file", "x");
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    struct Case {
        fs::path path;
        bool expected;
    };
    // A missing entry counts as redirecting, because its status cannot vouch for it.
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

TEST_F(FilePublishTest, NameLimitIsKnownForAnOrdinaryDirectory) {
    const auto limit = file_name_limit(dir_);
    ASSERT_TRUE(limit.has_value());
    EXPECT_GE(*limit, 14u);  // the smallest limit POSIX allows
    EXPECT_FALSE(file_name_limit(dir_ / "missing").has_value());
}

}  // namespace
}  // namespace kov

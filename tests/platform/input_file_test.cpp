// Input files: only a regular file opens, reached directly or through a
// link; a FIFO without a writer, a directory, a device, a socket and a
// dangling link are refused at once, and reads deliver the whole file.

#include "platform/input_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_all(InputFile& file) {
    std::string bytes(file.size(), '\0');
    const std::optional<std::size_t> got = file.read(bytes.data(), bytes.size());
    EXPECT_EQ(got, bytes.size());
    return bytes;
}

TEST(InputFile, OnlyARegularFileOpens) {
    test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    write_file(dir / "file", "abc");
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "directory");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(dir / "directory", dir / "directory-link");
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    // A socket bound at a path leaves a socket entry there.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    using Links = InputFile::Links;
    const struct {
        fs::path path;
        Links links;
        bool opens;
    } cases[] = {
        {dir / "file", Links::follow, true},
        {dir / "file", Links::refuse, true},
        {dir / "link", Links::follow, true},  // a link is followed to its file
        {dir / "link", Links::refuse, false},
        {dir / "missing", Links::follow, false},
        {dir / "fifo", Links::follow, false},  // no writer: a blocking open would wait for ever
        {dir / "fifo", Links::refuse, false},
        {dir / "fifo-link", Links::follow, false},
        {dir / "directory", Links::follow, false},
        {dir / "directory-link", Links::follow, false},
        {dir / "dangling", Links::follow, false},
        {dir / "dangling", Links::refuse, false},
        {"/dev/null", Links::follow, false},
        {dir / "socket", Links::follow, false},
        {dir / "file" / "below-a-file", Links::follow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.links == Links::refuse ? " (links refused)" : ""));
        std::optional<InputFile> file = InputFile::open(c.path, c.links);
        ASSERT_EQ(file.has_value(), c.opens);
        if (c.opens) {
            EXPECT_EQ(file->size(), 3u);
            EXPECT_EQ(read_all(*file), "abc");
        }
    }
    ::close(listener);
}

TEST(InputFile, ReadsContinueToTheEndAndStopThere) {
    test::ScratchDir scratch;
    // Larger than one OS read of a pipe-sized chunk, with no byte repeating
    // within 251, so a lost or doubled piece shows.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    write_file(scratch / "big", bytes);
    write_file(scratch / "empty", "");

    std::optional<InputFile> big = InputFile::open(scratch / "big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), bytes.size());
    std::string head(100, '\0');
    ASSERT_EQ(big->read(head.data(), head.size()), 100u);
    EXPECT_EQ(head, bytes.substr(0, 100));
    // Asking past the end gives what is left.
    std::string rest(bytes.size(), '\0');
    ASSERT_EQ(big->read(rest.data(), rest.size()), bytes.size() - 100);
    EXPECT_EQ(rest.substr(0, bytes.size() - 100), bytes.substr(100));
    char more = 0;
    EXPECT_EQ(big->read(&more, 1), 0u);

    std::optional<InputFile> empty = InputFile::open(scratch / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->read(&more, 1), 0u);
}

TEST(InputFile, ExactReadsAndTheEndCheck) {
    test::ScratchDir scratch;
    write_file(scratch / "file", "abcdef");
    std::optional<InputFile> file = InputFile::open(scratch / "file");
    ASSERT_TRUE(file);
    char head[4] = {};
    ASSERT_TRUE(file->read_exact(head, 4));
    EXPECT_EQ(std::string(head, 4), "abcd");
    EXPECT_FALSE(file->at_end());  // 'e' is still there (and is now consumed)
    EXPECT_FALSE(file->read_exact(head, 2));  // only 'f' is left
    EXPECT_TRUE(file->at_end());
}

TEST(InputFile, TheSizeIsTheOneAtOpeningAndLaterBytesStillRead) {
    test::ScratchDir scratch;
    write_file(scratch / "growing", "abc");
    std::optional<InputFile> file = InputFile::open(scratch / "growing");
    ASSERT_TRUE(file);
    std::ofstream(scratch / "growing", std::ios::binary | std::ios::app) << "de";
    EXPECT_EQ(file->size(), 3u);
    std::array<char, 8> bytes{};
    ASSERT_EQ(file->read(bytes.data(), bytes.size()), 5u);
    EXPECT_EQ(std::string(bytes.data(), 5), "abcde");
}

TEST(InputFile, AMovedFileKeepsReadingAndTheSourceIsEmpty) {
    test::ScratchDir scratch;
    write_file(scratch / "file", "xyz");
    std::optional<InputFile> first = InputFile::open(scratch / "file");
    ASSERT_TRUE(first);
    InputFile second = std::move(*first);
    char byte = 0;
    EXPECT_EQ(second.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(first->read(&byte, 1), std::nullopt);  // no descriptor left behind
}

}  // namespace
}  // namespace kov

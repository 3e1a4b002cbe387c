// Digests of files, the stamps that guard a file while it is
// hashed, and the choice of identity by file name.
#include "cd/image_digest.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "cd/cue_reader.hpp"
#include "cd/file_stamp.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::ScratchDir;

// The digest expected for a file of zero bytes, written out so that the empty case does not rest
// on test::sha256sum alone.
constexpr const char* empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Byte i is (i * 131 + 7) mod 256, so the run starts 7, 138, 13. The factor is odd, so every byte
// value turns up once in each 256 bytes before the run repeats.
std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

TEST(FileSha256, AgreesWithSha256sumAcrossBufferBoundaries) {
    ScratchDir dir;
    // 65 is one byte more than a 64-byte SHA-256 block, the three middle sizes straddle 64 KiB,
    // and 200000 is three runs of 65536 bytes plus a rest of 3392.
    for (const std::size_t n : {0, 65, 65535, 65536, 65537, 200000}) {
        SCOPED_TRACE(n);
        const auto file = dir / ("f" + std::to_string(n));
        test::write_file(file, pattern(n));
        EXPECT_EQ(detail::file_sha256(file.string()), test::sha256sum(file));
    }
    // Uses the file that the first pass of the loop wrote, so it has to come after the loop.
    EXPECT_EQ(detail::file_sha256((dir / "f0").string()), empty_digest);
}

TEST(FileSha256, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    // The target is never created: the link itself exists but leads to no file, and it is refused
    // in the same words as a missing path.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    for (const std::string& path : {(dir / "missing").string(), (dir / "sub").string(), std::string("/dev/null"),
                                   (dir / "dangling").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fault_text([&] { detail::file_sha256(path); }), "Sector image must be a regular file");
    }
}

TEST(FileSha256, HashesASymbolicLinkAsItsTarget) {
    ScratchDir dir;
    test::write_file(dir / "target", "abc");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // The well-known SHA-256 test value for "abc", the target's content. Hashing the link's own
    // path text would give something else.
    EXPECT_EQ(detail::file_sha256((dir / "link").string()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileStamp, EightGibibytesIsTheLargestFileStamped) {
    ScratchDir dir;
    // 8589934592 is 8 * 2^30 and is still accepted, so the bound is inclusive; one byte more is
    // refused.
    test::write_sparse(dir / "bound", 8589934592ULL);
    EXPECT_EQ(detail::stamp(dir / "bound").size, 8589934592ULL);
    test::write_sparse(dir / "over", 8589934593ULL);
    EXPECT_EQ(fault_text([&] { detail::stamp(dir / "over"); }), "Sector image size exceeds supported bound");
    // Hashing the same file has to fail with the same text as stamping it.
    EXPECT_EQ(fault_text([&] { detail::file_sha256((dir / "over").string()); }),
              "Sector image size exceeds supported bound");
}

TEST(FileStamp, SameNoticesANewTimeOrSize) {
    ScratchDir dir;
    const auto file = dir / "image";
    test::write_file(file, "1234");
    const detail::Stamp before = detail::stamp(file);
    // An untouched file passes without a fault, which shows that the refusals below come from the
    // changes made and not from the check itself.
    EXPECT_NO_THROW(detail::same(file, before));
    test::shift_mtime(file, 5);
    EXPECT_EQ(fault_text([&] { detail::same(file, before); }), "Sector image changed after identity verification");
    // A fresh stamp is needed here because the shifted time already sets the file apart from the
    // first one.
    const detail::Stamp moved = detail::stamp(file);
    test::write_file(file, "12345");
    // Puts the old time back after the rewrite, so that only the size differs, 5 bytes against 4.
    // Without this the new time alone could trip the check and the size would go untested.
    std::filesystem::last_write_time(file, moved.time);
    EXPECT_EQ(fault_text([&] { detail::same(file, moved); }), "Sector image changed after identity verification");
}

TEST(FileSha256, FileTouchedWhileHashedIsRefused) {
    ScratchDir dir;
    const auto file = dir / "image";
    // 256 MiB keeps the hash busy for many of the toucher's one-millisecond rounds, so a new time
    // lands while it is still running.
    test::write_sparse(file, 256ULL << 20);
    const auto base = std::filesystem::last_write_time(file);
    std::atomic<bool> done{false};
    // Keeps giving the file new last-write times for as long as the hash runs.
    std::thread toucher([&] {
        // Counting from 1 makes each time later than the base and than the one before, so no round
        // restores a time the hash may have seen at its start.
        for (int k = 1; !done; ++k) {
            std::filesystem::last_write_time(file, base + std::chrono::seconds(k));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string message = fault_text([&] { detail::file_sha256(file.string()); });
    // The flag has to be set before the join, since the toucher's loop ends on nothing else;
    // joining first would wait for ever.
    done = true;
    toucher.join();
    EXPECT_EQ(message, "Sector image changed after identity verification");
}

// A caller that hashes files of its own hears its own words and the path,
// never the disc's "Sector image" texts; a file that is gone is called so.
TEST(FileSha256, CallerWordedRefusalsNameThePath) {
    // The inner three texts cover a path that is not regular, a file that is too large and a time
    // that cannot be read. The outer four cover opening, a short read, a change during hashing and
    // a file that is gone.
    constexpr detail::DigestMessages words{
        {"not regular", "too large", "no time"}, "cannot open", "short read", "changed", "vanished"};
    ScratchDir dir;
    test::write_file(dir / "plain", "abc");
    std::filesystem::create_directory(dir / "sub.bin");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    test::write_sparse(dir / "over", 8589934593ULL);
    test::write_file(dir / "broken.cue", "TRACK 01 MODE1/2048\n");
    const std::string plain = (dir / "plain").string();
    // The wording matters on failure only: for a good file both forms must give the same digest.
    EXPECT_EQ(detail::file_sha256(plain, words), detail::file_sha256(plain));
    EXPECT_EQ(image_sha256(plain, words), image_sha256(plain));

    struct Row {
        std::string path;
        std::string message;  // before ": " and the path
    };
    // With these words a missing path and a dangling link count as vanished, while the default
    // texts call both not a regular file. No name here ends in .cue, so image_sha256 is expected
    // to refuse exactly as file_sha256 does.
    const Row rows[] = {
        {(dir / "missing").string(), "vanished"},
        {(dir / "dangling").string(), "vanished"},
        {(dir / "sub.bin").string(), "not regular"},
        {(dir / "over").string(), "too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(fault_text([&] { detail::file_sha256(row.path, words); }), row.message + ": " + row.path);
        EXPECT_EQ(fault_text([&] { image_sha256(row.path, words); }), row.message + ": " + row.path);
    }
    // A CUE sheet keeps its reader's own message, followed by its path.
    const std::string sheet = (dir / "broken.cue").string();
    // The expected text is built from the call without words, so this test does not pin the CUE
    // reader's own phrasing.
    EXPECT_EQ(fault_text([&] { image_sha256(sheet, words); }),
              fault_text([&] { image_sha256(sheet); }) + ": " + sheet);
}

TEST(ImageSha256, ChoosesTheCueIdentityByExtensionInAnyCase) {
    ScratchDir dir;
    // 2048 bytes make one whole MODE1/2048 sector, which gives the sheet below a track with real
    // data behind it.
    test::write_file(dir / "data.bin", std::string(2048, 'x'));
    const std::string sheet = "FILE \"data.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
    for (const char* name : {"disc.cue", "disc.CUE", "disc.CuE"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, sheet);
        const std::string path = (dir / name).string();
        EXPECT_EQ(image_sha256(path), detail::cue_sha256(path));
        // Guards against an identity that is merely the digest of the sheet's text.
        EXPECT_NE(image_sha256(path), detail::file_sha256(path));
        std::filesystem::remove(dir / name);
    }
    // The last extension decides: "disc.cue.bak" ends in .bak, and std::filesystem treats ".cue"
    // as a name without an extension. Each file holds a valid sheet, yet its raw bytes are hashed.
    for (const char* name : {"disc.cue.bak", ".cue", "disc.iso"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, sheet);
        const std::string path = (dir / name).string();
        EXPECT_EQ(image_sha256(path), test::sha256sum(dir / name));
    }
}

}  // namespace
}  // namespace kov

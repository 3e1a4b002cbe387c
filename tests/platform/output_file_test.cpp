// The output file on the real file system: exclusive creation, writes that
// survive short and interrupted OS writes, each step's failure reported with
// the OS reason, and publishing without replacement.

#include "platform/output_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so tests never see each other's files. The
// rounds of a loop inside one test do share the directory and need distinct names or a removal in
// between.
class OutputFileTest : public ::testing::Test {
protected:
    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Bytes no two positions of which repeat within 251, so a lost, doubled
    // or misplaced piece shows.
    static std::string pattern(std::size_t size) {
        std::string bytes(size, '\0');
        // 251 keeps each value within a byte and, being prime, does not divide the piece sizes
        // used here. A piece of 1000 bytes shifts the pattern by 247, so swapped neighbours cannot
        // look alike.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }
    test::ScratchDir scratch_;
    // Initialised from scratch_, which must therefore stay declared above it.
    fs::path dir_ = scratch_.path();
};

TEST_F(OutputFileTest, CreationNeverOpensWhatIsAlreadyThere) {
    write_file(dir_ / "file", "keep");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    fs::create_symlink(dir_ / "file", dir_ / "link");
    struct Case {
        fs::path path;
        CreateOutcome expected;
    };
    // A link counts as a taken name whether or not it leads anywhere, while a missing parent
    // directory is a plain failure. Callers can tell the two apart, since only a taken name is
    // worth another try under a different one.
    const Case cases[] = {
        {dir_ / "new", CreateOutcome::created},
        {dir_ / "file", CreateOutcome::name_taken},
        {dir_ / "dangling", CreateOutcome::name_taken},
        {dir_ / "link", CreateOutcome::name_taken},
        {dir_ / "no-such-directory" / "new", CreateOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        OutputFile file;
        EXPECT_EQ(file.create(c.path), c.expected);
        EXPECT_EQ(file.is_open(), c.expected == CreateOutcome::created);
        // On a file that was never opened the write must be refused. In the one successful row the
        // byte reaches the disk when the object is destroyed at the end of the round, which lets
        // "new" be read below.
        EXPECT_EQ(file.write("x"), c.expected == CreateOutcome::created);
    }
    // Covers two rows at once: neither the direct path nor the link to it may have opened or
    // truncated the file.
    EXPECT_EQ(read_file(dir_ / "file"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "missing")));
    EXPECT_EQ(read_file(dir_ / "new"), "x");

    OutputFile refused(OutputFaults{.create = true});
    EXPECT_EQ(refused.create(dir_ / "other"), CreateOutcome::failed);
    EXPECT_EQ(refused.failure(), "Permission denied");
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(OutputFileTest, EveryByteArrivesInOrderThroughShortAndInterruptedWrites) {
    // Small pieces that fill the buffer, one piece larger than it, and a
    // last piece left in the buffer for close to hand over.
    const std::string big = pattern(200000);
    struct Case {
        const char* name;
        OutputFaults faults;
    };
    // The chunk caps how many bytes one OS call takes, so the rest must be sent again from the
    // right offset. An interrupted call must be repeated without losing or doubling its bytes.
    const Case cases[] = {
        {"whole writes", {}},
        {"seven bytes per call", {.chunk = 7}},
        {"every call interrupted once", {.interrupt = true}},
        {"both", {.chunk = 4093, .interrupt = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        OutputFile file(c.faults);
        ASSERT_EQ(file.create(path), CreateOutcome::created);
        std::string expected;
        // Seventy pieces of 1000 bytes, then 200000 at once, then 4: the file ends up with 270004
        // bytes.
        for (std::size_t at = 0; at < 70000; at += 1000) {
            ASSERT_TRUE(file.write(big.substr(at, 1000)));
            expected += big.substr(at, 1000);
        }
        ASSERT_TRUE(file.write(big));
        ASSERT_TRUE(file.write("tail"));
        expected += big + "tail";
        EXPECT_TRUE(file.close());
        EXPECT_EQ(file.failure(), "");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 270004
        // bytes each.
        EXPECT_TRUE(read_file(path) == expected);
    }
}

TEST_F(OutputFileTest, AFullDiskStopsTheFileWhereItFilledAndEveryLaterStepFails) {
    // With 16 bytes per call the disk takes 16 and 16, then has room for 8 of the third piece: 40
    // of the 100 bytes arrive, and they must be the first 40.
    OutputFile file(OutputFaults{.capacity = 40, .chunk = 16});
    ASSERT_EQ(file.create(dir_ / "f"), CreateOutcome::created);
    EXPECT_TRUE(file.write(pattern(100)));  // still in the buffer
    // The failure surfaces here and not at the write, whose success meant only that the bytes were
    // accepted into the buffer.
    EXPECT_FALSE(file.flush());
    EXPECT_EQ(file.failure(), "No space left on device");
    EXPECT_FALSE(file.write("more"));
    EXPECT_FALSE(file.sync());
    // Nothing new goes wrong in closing; it returns false because an earlier step failed, so a
    // caller that checks only the close still learns of the loss.
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.failure(), "No space left on device");  // the first reason stays
    EXPECT_EQ(read_file(dir_ / "f"), pattern(40));
}

TEST_F(OutputFileTest, FailedSyncAndFailedCloseAreReported) {
    {
        OutputFile file(OutputFaults{.sync = true});
        ASSERT_EQ(file.create(dir_ / "s"), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
        EXPECT_FALSE(file.sync());
        EXPECT_EQ(file.failure(), "Input/output error");
        // The failed sync is remembered, so the close reports failure too, though no close fault
        // was set.
        EXPECT_FALSE(file.close());
    }
    {
        OutputFile file(OutputFaults{.close = true});
        ASSERT_EQ(file.create(dir_ / "c"), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
        ASSERT_TRUE(file.sync());
        EXPECT_FALSE(file.close());
        EXPECT_EQ(file.failure(), "Input/output error");
        // A failed close still gives up the file: the object counts as closed and there is nothing
        // to retry.
        EXPECT_FALSE(file.is_open());
    }
    EXPECT_EQ(read_file(dir_ / "c"), "abc");
}

TEST_F(OutputFileTest, SeekRewritesEarlierBytesAfterTheBufferIsHandedOver) {
    OutputFile file;
    ASSERT_EQ(file.create(dir_ / "f"), CreateOutcome::created);
    ASSERT_TRUE(file.write("abcdef"));
    // The six bytes are still buffered here. Were the position moved before they were handed over,
    // they would land at offset 1 instead of 0. Seeking does not shorten the file, so "XY"
    // replaces only "bc" and "def" stays.
    ASSERT_TRUE(file.seek(1));
    ASSERT_TRUE(file.write("XY"));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir_ / "f"), "aXYdef");
}

TEST_F(OutputFileTest, ADestroyedFileKeepsWhatWasWritten) {
    {
        // The inner scope ends the object's life without a flush or close, so the destructor has
        // to hand over the buffer, and it must leave the file under its name.
        OutputFile file;
        ASSERT_EQ(file.create(dir_ / "f"), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
    }
    EXPECT_EQ(read_file(dir_ / "f"), "abc");
}

TEST_F(OutputFileTest, PublishMovesTheWholeFileAndDropsTheTemporaryName) {
    OutputFile file;
    ASSERT_EQ(file.create(dir_ / "temp"), CreateOutcome::created);
    ASSERT_TRUE(file.write("abc"));  // still buffered: publish hands it over
    ASSERT_TRUE(file.publish(dir_ / "target"));
    // The check of the target below would read an empty string if this call reached the published
    // file.
    file.remove();  // nothing to remove once published
    EXPECT_TRUE(file.close());
    EXPECT_EQ(read_file(dir_ / "target"), "abc");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "temp")));
}

TEST_F(OutputFileTest, AClosedFilePublishesUnlessTheCloseFailed) {
    for (const bool close_fails : {false, true}) {
        SCOPED_TRACE(close_fails);
        OutputFile file(OutputFaults{.close = close_fails});
        // Both rounds share one directory, so each gets its own pair of names.
        const fs::path temp = dir_ / (close_fails ? "failed temp" : "temp");
        const fs::path target = dir_ / (close_fails ? "failed target" : "target");
        ASSERT_EQ(file.create(temp), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));  // still buffered: close hands it over
        EXPECT_EQ(file.close(), !close_fails);
        // After a failed close it is not known that the bytes arrived, so publishing is refused
        // and the file stays under its temporary name, where the last check finds it.
        EXPECT_EQ(file.publish(target), !close_fails);
        EXPECT_EQ(fs::exists(target), !close_fails);
        EXPECT_EQ(read_file(close_fails ? temp : target), "abc");
    }
}

TEST_F(OutputFileTest, PublishNeverReplacesWhatStandsAtTheTarget) {
    struct Case {
        const char* name;
        bool dangling;    // a dangling link stands at the target from the start
        bool late;        // a file appears at the target just before the move
    };
    const Case cases[] = {
        {"file at target", false, false},
        {"dangling link at target", true, false},
        {"file appearing before the move", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / (std::string(c.name) + " target");
        const fs::path temp = dir_ / (std::string(c.name) + " temp");
        if (c.dangling) {
            fs::create_symlink(dir_ / "nowhere", target);
        } else if (!c.late) {
            write_file(target, "other");
        }
        // Only the late case sets the hook. It fills the target after any earlier look at the name
        // could have found it free, so the move itself has to refuse to replace.
        OutputFaults faults;
        fs::path announced;
        if (c.late) {
            faults.before_publish = [&](const fs::path& at) {
                announced = at;
                write_file(at, "other");
            };
        }
        OutputFile file(faults);
        ASSERT_EQ(file.create(temp), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
        EXPECT_FALSE(file.publish(target));
        EXPECT_EQ(file.failure(), "File exists");
        file.close();
        // A refused publish does not delete the temporary file; dropping it is left to the caller
        // through remove.
        EXPECT_EQ(read_file(temp), "abc");
        if (c.late) {
            EXPECT_EQ(announced, target);
        }
        if (c.dangling) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
            // Would exist if the publish had followed the dangling link and created what it points
            // to.
            EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        } else {
            EXPECT_EQ(read_file(target), "other");
        }
    }
}

TEST_F(OutputFileTest, RemoveDropsTheTemporaryNameAlsoAfterClose) {
    // Both rounds use the name "temp". As creation is exclusive, the second round can start only
    // if the first really removed its file.
    for (const bool closed_first : {false, true}) {
        SCOPED_TRACE(closed_first);
        OutputFile file;
        ASSERT_EQ(file.create(dir_ / "temp"), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
        if (closed_first) {
            EXPECT_TRUE(file.close());
        }
        file.remove();
        // In the open case this closes a file whose name is already gone, which must not bring the
        // name back.
        file.close();
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

// Between the creation and the removal another process may have removed the
// file and put its own at the name, or moved one over it: that file is not
// this one's to remove. A file closed and then deleted frees its inode
// number for the next file made, so that case is asked of an open file only.
TEST_F(OutputFileTest, RemoveLeavesAFileThatReplacedTheOneCreated) {
    struct Case {
        const char* name;
        bool closed_first;
        std::function<void(const fs::path&)> replace;
    };
    // The created file is still open while this runs, so its inode stays in use and the new file
    // at the name cannot get the same number.
    const auto created_again = [](const fs::path& at) {
        fs::remove(at);
        write_file(at, "other");
    };
    // The staged file is made while the first one still exists, so their inode numbers differ even
    // if the first is closed. That is why this replacement can also be tried after a close.
    const auto moved_over = [this](const fs::path& at) {
        write_file(dir_ / "staged", "other");
        fs::rename(dir_ / "staged", at);
    };
    const Case cases[] = {
        {"removed and created again", false, created_again},
        {"moved over", false, moved_over},
        {"moved over, closed first", true, moved_over},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = dir_ / "f";
        OutputFile file;
        ASSERT_EQ(file.create(name), CreateOutcome::created);
        ASSERT_TRUE(file.write("abc"));
        if (c.closed_first) {
            EXPECT_TRUE(file.close());
        }
        c.replace(name);
        file.remove();
        file.close();
        EXPECT_EQ(read_file(name), "other");
        // Clears the name for the next round, whose exclusive creation would otherwise find it
        // taken.
        fs::remove(name);
    }
}

}  // namespace
}  // namespace kov

// Continuation permits: the ten tokens in any whitespace, the permit digest
// over the stored bytes, the size bound, and each refusal in its order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "checkpoint/continuation_permit.hpp"
#include "platform/sha256.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using test::fault_text;
using test::no_fault;

// Builds permit texts, stores them in a scratch directory and reads them back through
// `read_checkpoint_continuation`, comparing the fault text and, for accepted permits, the parsed
// fields. The four values use different characters, so fields that changed places would show in
// the comparison. Most cases go through the fixture's `read`, which supplies the matching digest.
// Tests of a wrong digest, an absent path or something other than a plain file call the reader
// directly.
const std::string source(64, '1');
const std::string destination(64, '2');
const std::string checkpoint(64, '3');
const std::string receipt(64, 'a');

// The separator goes between the format word, the version and the four pairs, while key and value
// are joined by one space. With a one-byte separator the text is 354 + 5 + 1 = 360 bytes long,
// counting the final newline.
std::string permit_text(const std::string& separator = "\n") {
    return "KOV_CHECKPOINT_CONTINUATION" + separator + "1" + separator + "source_identity " + source + separator +
           "destination_identity " + destination + separator + "checkpoint_sha256 " + checkpoint + separator +
           "receipt_sha256 " + receipt + "\n";
}

class ContinuationPermit : public ::testing::Test {
protected:
    // Writes `text` as a permit and reads it with its own digest.
    std::string read(const std::string& text) {
        // The digest is computed from the same text that was written, so the digest check cannot
        // be what refuses it. After a refusal `permit_` keeps its earlier value, so look at the
        // returned text before using it.
        const fs::path path = write(text);
        return fault_text([&] { permit_ = read_checkpoint_continuation(path, detail::text_sha256(text)); });
    }
    // The counter gives each text a file of its own, so no row reads what an earlier row left
    // behind.
    fs::path write(const std::string& text) {
        const fs::path path = dir_ / ("permit-" + std::to_string(count_++));
        // Binary mode keeps line ends as given, which the digest depends on. The temporary stream
        // closes at the end of the statement, so the bytes are written out before the path is
        // read.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    test::ScratchDir dir_;
    CheckpointContinuation permit_;
    int count_ = 0;
};

TEST_F(ContinuationPermit, AcceptedInAnyWhitespace) {
    const std::string rows[] = {
        permit_text(),
        permit_text(" "),
        permit_text("\t\t"),
        permit_text("\r\n"),
        "  \n" + permit_text("   ") + "\n\n",
        "KOV_CHECKPOINT_CONTINUATION 1 source_identity\t" + source + " destination_identity\n" + destination +
            " checkpoint_sha256 " + checkpoint + " receipt_sha256 " + receipt,
    };
    for (const auto& text : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), no_fault);
        EXPECT_EQ(permit_, (CheckpointContinuation{source, destination, checkpoint, receipt}));
    }
}

TEST_F(ContinuationPermit, RefusalsInTheirOrder) {
    constexpr const char* fields = "invalid checkpoint continuation permit fields";
    // Still 64 characters and still a hex digit at the end, so the letter's case is the one thing
    // wrong.
    const std::string upper = std::string(63, '1') + "A";
    // Replaces the first match. `from` must occur in the text, since `replace` throws for a
    // position of `npos`.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // The pattern "\n1\n" hits the version line alone, because the run of ones in the source value
    // follows a space. The swapped row keeps every pair intact and still fails, so the order of
    // the keys counts.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } rows[] = {
        {"wrong format word", replaced(permit_text(), "KOV_CHECKPOINT_CONTINUATION", "KOV_CHECKPOINT"),
         "unsupported checkpoint continuation permit"},
        {"version 2", replaced(permit_text(), "\n1\n", "\n2\n"), "unsupported checkpoint continuation permit"},
        {"only the format word", "KOV_CHECKPOINT_CONTINUATION\n", "unsupported checkpoint continuation permit"},
        {"keys swapped",
         "KOV_CHECKPOINT_CONTINUATION 1 destination_identity " + destination + " source_identity " + source +
             " checkpoint_sha256 " + checkpoint + " receipt_sha256 " + receipt,
         fields},
        {"upper-case value", replaced(permit_text(), source, upper), fields},
        {"short value", replaced(permit_text(), receipt, receipt.substr(1)), fields},
        {"missing last value", replaced(permit_text(), " " + receipt, ""), fields},
        {"misspelt key", replaced(permit_text(), "receipt_sha256", "receipt_sha"), fields},
        {"a further word", permit_text() + "\nnote\n", "trailing checkpoint continuation permit fields"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(read(row.text), row.message);
    }
}

// Both texts hold the same ten tokens, so the LF digest would fit the CRLF file if line ends were
// normalised before hashing.
TEST_F(ContinuationPermit, DigestIsOfTheStoredBytes) {
    const std::string lf = permit_text();
    const std::string crlf = permit_text("\r\n");
    const fs::path path = write(crlf);
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(path, detail::text_sha256(lf)); }),
              "checkpoint continuation permit digest mismatch");
    // The expected digest is checked for form before the file is touched.
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(dir_ / "none", std::string(64, 'A')); }),
              "invalid checkpoint continuation permit");
    // This digest has the right form, so the call gets as far as the absent file, which is refused
    // with the same message.
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(dir_ / "none", std::string(64, 'a')); }),
              "invalid checkpoint continuation permit");
}

TEST_F(ContinuationPermit, SizeBoundAndFileKinds) {
    std::string exactly = permit_text();
    // 360 bytes of permit plus 152 spaces make 512, the largest size accepted. One more space
    // gives 513 and a refusal, though the tokens are unchanged. An empty file has a message of its
    // own.
    exactly += std::string(512 - exactly.size(), ' ');
    ASSERT_EQ(exactly.size(), 512u);
    EXPECT_EQ(read(exactly), no_fault);
    EXPECT_EQ(read(exactly + " "), "invalid checkpoint continuation permit");
    EXPECT_EQ(read(""), "checkpoint continuation permit exceeds bounded read");

    const fs::path good = write(permit_text());
    const std::string sha = detail::text_sha256(permit_text());
    // The link leads to a good permit and `sha` matches it, so the link itself is the reason for
    // the refusal.
    fs::create_symlink(good, dir_ / "link");
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(dir_ / "link", sha); }),
              "invalid checkpoint continuation permit");
    fs::create_directory(dir_ / "directory");
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(dir_ / "directory", sha); }),
              "invalid checkpoint continuation permit");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(fault_text([&] { read_checkpoint_continuation(dir_ / "fifo", sha); }),
              "invalid checkpoint continuation permit");
}

}  // namespace
}  // namespace kov

// Frame image: the PPM header and samples, refused frames, and the file
// created new (never over an existing file or through a link) and whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/ppm.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

struct Ppm : ::testing::Test {
    test::ScratchDir scratch;
    fs::path dir = scratch.path();
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static VideoFrame frame(std::uint32_t w, std::uint32_t h) {
        VideoFrame f{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
        for (std::size_t i = 0; i < f.rgb.size(); ++i) f.rgb[i] = static_cast<std::uint8_t>(i * 7);
        return f;
    }
    static std::string fault_of(const VideoFrame& f, const fs::path& p, const OutputFaults& faults = {}) {
        return test::fault_text([&] { detail::write_ppm(f, p.string(), faults); });
    }
};

TEST_F(Ppm, HeaderThenSamplesUnchanged) {
    const VideoFrame f = frame(256, 240);
    write_ppm(f, (dir / "a.ppm").string());
    const std::string bytes = contents(dir / "a.ppm");
    ASSERT_EQ(bytes.size(), 15u + 184320u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n256 240\n255\n");
    EXPECT_TRUE(std::equal(f.rgb.begin(), f.rgb.end(), reinterpret_cast<const std::uint8_t*>(bytes.data()) + 15));
}

TEST_F(Ppm, LargestFrameAcceptedAndBadGeometryRefused) {
    write_ppm(frame(1024, 512), (dir / "big.ppm").string());
    EXPECT_EQ(contents(dir / "big.ppm").substr(0, 16), "P6\n1024 512\n255\n");
    VideoFrame short_bytes = frame(4, 4);
    short_bytes.rgb.pop_back();
    for (const VideoFrame& f : {frame(1025, 1), frame(1, 513), VideoFrame{}, short_bytes}) {
        SCOPED_TRACE(f.width);
        EXPECT_EQ(fault_of(f, dir / "bad.ppm"), "invalid snapshot RGB frame");
        EXPECT_FALSE(fs::exists(dir / "bad.ppm"));
    }
}

TEST_F(Ppm, ExistingFileOrLinkIsNeverWrittenThrough) {
    {
        std::ofstream(dir / "taken.ppm") << "keep";
    }
    EXPECT_EQ(fault_of(frame(1, 1), dir / "taken.ppm"), "cannot open snapshot output");
    EXPECT_EQ(contents(dir / "taken.ppm"), "keep");
    fs::create_symlink(dir / "target.ppm", dir / "link.ppm");  // dangling link
    EXPECT_EQ(fault_of(frame(1, 1), dir / "link.ppm"), "cannot open snapshot output");
    EXPECT_FALSE(fs::exists(dir / "target.ppm"));
    EXPECT_EQ(fault_of(frame(1, 1), dir / "missing" / "x.ppm"), "cannot open snapshot output");
}

TEST_F(Ppm, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    // /dev/full exists already, so exclusive creation refuses it: an
    // unwritable device never gets a half-written image passed off as done.
    EXPECT_EQ(fault_of(frame(1, 1), "/dev/full"), "cannot open snapshot output");
}

// The image is published whole, so a write that fails at any step, like a
// kill while it is written, leaves no partial picture under the user's name
// and no temporary file beside it.
TEST_F(Ppm, AFailingDiskIsReportedAndLeavesNoFile) {
    struct Case {
        const char* name;
        OutputFaults faults;
        const char* expected;
    };
    Case cases[] = {
        {"full after 20 bytes", {.capacity = 20}, "cannot write snapshot output"},
        {"sync fails", {.sync = true}, "cannot write snapshot output"},
        {"close fails", {.close = true}, "cannot write snapshot output"},
        {"another file appears before the move", {}, "cannot open snapshot output"},
    };
    cases[3].faults.before_publish = [](const fs::path& at) { std::ofstream(at) << "theirs"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const fs::path path = scratch / "image.ppm";
        EXPECT_EQ(fault_of(frame(4, 4), path, c.faults), c.expected);
        const bool theirs = c.faults.before_publish != nullptr;
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), theirs ? 1 : 0);
        if (theirs) {
            EXPECT_EQ(contents(path), "theirs");
        }
    }
}

}  // namespace
}  // namespace kov

// The desktop host on SDL's dummy video driver: option checks before SDL is
// touched, presenting and redrawing, the frame placement of each display mode
// read back from the window, and the window capture written as a new PPM.
#include "desktop/desktop_host.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/desktop_host_impl.hpp"
#include "platform/fault.hpp"
#include "support/host_fixture.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using test::hidden_options;
using test::patterned_frame;

// The host lives only inside the lambda, so one that is built successfully is torn down again
// before this returns and leaves nothing running for the next case.
std::string construction_fault(const DesktopOptions& options) {
    return test::fault_text([&] { DesktopHost host(options); });
}

// Most cases go one step past a limit that AcceptsTheLimits takes, such as title 257 against 256
// or scanline 101 against 100, so the two tests together fix where each range ends.
TEST(DesktopHostConstruction, RefusesBadOptionsBeforeTouchingSdl) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DesktopOptions&);
        const char* message;
    };
    // The "shader before scale" row breaks two rules at once and expects the shader message, which
    // pins the order of the checks as well as their limits.
    const Case cases[] = {
        {"scale 0", [](DesktopOptions& o) { o.scale = 0; }, "desktop scale/title out of range"},
        {"scale 7", [](DesktopOptions& o) { o.scale = 7; }, "desktop scale/title out of range"},
        {"title 257", [](DesktopOptions& o) { o.title.assign(257, 't'); }, "desktop scale/title out of range"},
        {"scanline 101", [](DesktopOptions& o) { o.shader_parameters.scanline = 101; }, "shader percentage out of range"},
        {"mask 101", [](DesktopOptions& o) { o.shader_parameters.mask = 101; }, "shader percentage out of range"},
        {"grid 101", [](DesktopOptions& o) { o.shader_parameters.grid = 101; }, "shader percentage out of range"},
        {"vignette 101", [](DesktopOptions& o) { o.shader_parameters.vignette = 101; }, "shader percentage out of range"},
        {"brightness 201", [](DesktopOptions& o) { o.shader_parameters.brightness = 201; }, "shader percentage out of range"},
        {"saturation 201", [](DesktopOptions& o) { o.shader_parameters.saturation = 201; }, "shader percentage out of range"},
        {"softness 101", [](DesktopOptions& o) { o.effects.softness = 101; }, "display effect percentage out of range"},
        {"persistence 101", [](DesktopOptions& o) { o.effects.persistence = 101; }, "display effect percentage out of range"},
        {"shader before scale", [](DesktopOptions& o) { o.scale = 0; o.shader_parameters.mask = 101; }, "shader percentage out of range"},
        {"missing profile", [](DesktopOptions& o) { o.input_profile = "/nonexistent/kov/profile.json"; }, "cannot open desktop input profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for every case, so one case's bad value cannot trigger the fault expected
        // from the next.
        DesktopOptions options = hidden_options();
        c.change(options);
        EXPECT_EQ(construction_fault(options), c.message);
        // SDL_WasInit returns the requested subsystems that are running, so 0 means video was not
        // left initialised, even for the row whose profile file cannot be opened.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
}

TEST(DesktopHostConstruction, AcceptsTheLimits) {
    // Scale 2 doubles the 256 x 240 base window, which gives the 512 x 480 drawable expected
    // below.
    DesktopOptions options = hidden_options(2);
    options.title.assign(256, 't');
    // Positional values: the four percentages limited to 100 come first, then the two that may
    // reach 200.
    options.shader_parameters = {100, 100, 100, 100, 200, 200};
    options.effects = {100, 0};
    DesktopHost host(options);
    EXPECT_EQ(host.drawable_size(), (std::pair<std::uint32_t, std::uint32_t>{512, 480}));
    // A host that has presented nothing reports default statistics, so the next line also fixes
    // the default of reason at 1.
    EXPECT_EQ(host.stats(), DesktopStats{});
    EXPECT_EQ(host.stats().reason, 1u);
    EXPECT_FALSE(host.renderer_backend().empty());
    EXPECT_FALSE(host.paused());
    EXPECT_EQ(host.effect_settings(), (PresentationEffectSettings{100, 0}));
}

TEST(DesktopHostConstruction, TeardownReleasesSdl) {
    { DesktopHost host(hidden_options()); }
    // The inner braces end the host's life before this check, so it sees the state after the
    // destructor has run.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(DesktopHostPresent, CountsPresentsButNotRedraws) {
    DesktopHost host(hidden_options());
    const VideoFrame frame = patterned_frame(8, 4);
    PresentationStamp stamp{5, 1234, 0, 3, 8, 4, 0, false};
    host.present(frame, stamp);
    EXPECT_EQ(host.stats().presented, 1u);
    EXPECT_EQ(host.stats().sequence, 5u);
    EXPECT_EQ(host.stats().completed_ticks, 1234u);
    EXPECT_EQ(host.stats().epoch, 3u);
    // Drawing the same frame again, with or without its stamp, must leave the presented count at
    // 1, or it would count window repaints as new frames.
    host.redraw(frame);
    host.redraw(frame, stamp);
    EXPECT_EQ(host.stats().presented, 1u);
    host.present(frame);
    EXPECT_EQ(host.stats().presented, 2u);
    EXPECT_EQ(host.stats().sequence, 0u);  // no stamp this time
}

TEST(DesktopHostPresent, TextureIsRemadeOnlyOnSizeChange) {
    DesktopHost host(hidden_options());
    // This is a reference into the live host, so the counters read below follow each present.
    auto& impl = detail::DesktopHostAccess::impl(host);
    // Both frames hold 32 pixels and the same number of bytes. A host that compared only the
    // amount of data would wrongly keep the old texture; width and height must both match.
    const VideoFrame a = patterned_frame(8, 4), b = patterned_frame(4, 8);
    host.present(a);
    host.present(a);
    host.redraw(a);
    // The first present creates the texture; the second present and the redraw reuse it.
    EXPECT_EQ(impl.texture_creations, 1u);
    host.present(b);
    host.present(a);
    host.present(b);
    // b, a, b each differ in size from the frame before, adding three creations to the first.
    // Going back to an earlier size counts again, so only the latest texture is kept.
    EXPECT_EQ(impl.texture_creations, 4u);
    EXPECT_EQ(impl.texture_width, 4u);
    EXPECT_EQ(impl.texture_height, 8u);
}

TEST(DesktopHostPresent, RefusesBadFramesAndStamps) {
    DesktopHost host(hidden_options());
    VideoFrame empty;
    VideoFrame too_wide;
    // One past the widest frame accepted at the end of this test. The byte count is right for 8193
    // x 1, so only the width can cause the refusal.
    too_wide.width = 8193;
    too_wide.height = 1;
    too_wide.rgb.resize(8193 * 3);
    // 47 bytes where 4 x 4 pixels need 48.
    VideoFrame short_bytes = patterned_frame(4, 4);
    short_bytes.rgb.pop_back();
    for (const VideoFrame* f : {&empty, &too_wide, &short_bytes}) {
        try {
            host.present(*f);
            ADD_FAILURE() << "accepted " << f->width << "x" << f->height;
        } catch (const Fault& fault) {
            EXPECT_STREQ(fault.what(), "invalid desktop RGB frame");
        }
    }
    // The frame itself is valid, so each fault below must come from the stamp.
    const VideoFrame good = patterned_frame(4, 4);
    const PresentationStamp bad_stamps[] = {
        {0, 1, 0, 0, 4, 4, 0, false},     // sequence 0
        {1, 1, 0, 0, 0, 4, 0, false},     // width 0
        {1, 1, 0, 0, 8193, 1, 0, false},  // too wide
        {1, 1, 0, 0, 8192, 4096, 0, false},  // too many pixels
    };
    for (const auto& stamp : bad_stamps) {
        try {
            host.present(good, stamp);
            ADD_FAILURE() << "accepted stamp " << stamp.width << "x" << stamp.height;
        } catch (const Fault& fault) {
            EXPECT_STREQ(fault.what(), "invalid desktop completed-frame stamp");
        }
    }
    // A refused present must fail before it is counted.
    EXPECT_EQ(host.stats().presented, 0u);
    // The largest frame: 8192 x 2048 is exactly 16,777,216 pixels.
    VideoFrame largest;
    largest.width = 8192;
    largest.height = 2048;
    largest.rgb.assign(std::size_t(8192) * 2048 * 3, 0x55);
    host.present(largest);
    EXPECT_EQ(host.stats().presented, 1u);
}

// Construction accepts persistence without complaint; the refusal comes at the present, where a
// valid frame arrives without a stamp.
TEST(DesktopHostPresent, PersistenceNeedsAStamp) {
    DesktopOptions options = hidden_options();
    options.effects.persistence = 50;
    DesktopHost host(options);
    try {
        host.present(patterned_frame(4, 4));
        ADD_FAILURE();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "desktop persistence requires an explicit completed-frame stamp");
    }
}

// Where the frame must land, worked out by hand for each case.
struct LayoutCase {
    const char* name;
    std::uint32_t mode;
    std::uint32_t frame_w, frame_h;
    // The expected rectangle in window pixels: top left corner, then size. An x or y above 0 means
    // there are black bars on that axis.
    int x, y, w, h;
};

// The source size comes from the frame argument, not from the case, so a caller may describe a
// large picture by a smaller one with the same colour blocks. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expect_layout(const VideoFrame& shot, const VideoFrame& frame, const LayoutCase& c) {
    ASSERT_EQ(shot.width, 300u);
    ASSERT_EQ(shot.height, 200u);
    // Rows are packed without padding, three bytes a pixel. The values are widened to int so that
    // a failure prints numbers.
    const auto pixel = [&](int x, int y) {
        const std::size_t i = (std::size_t(y) * shot.width + x) * 3;
        return std::array<int, 3>{shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]};
    };
    const std::array<int, 3> black{0, 0, 0};
    // The rectangle's edges: inside is picture, just outside is black.
    if (c.x > 0) {
        EXPECT_EQ(pixel(c.x - 1, c.y + c.h / 2), black);
        EXPECT_NE(pixel(c.x, c.y + c.h / 2), black);
        EXPECT_EQ(pixel(c.x + c.w, c.y + c.h / 2), black);
        EXPECT_NE(pixel(c.x + c.w - 1, c.y + c.h / 2), black);
    }
    // Without bars, row y - 1 or y + h would lie outside the shot, so these edges are read only
    // when y is above 0. The checks also need picture colours other than black along the edges.
    if (c.y > 0) {
        EXPECT_EQ(pixel(c.x + c.w / 2, c.y - 1), black);
        EXPECT_NE(pixel(c.x + c.w / 2, c.y), black);
        EXPECT_EQ(pixel(c.x + c.w / 2, c.y + c.h), black);
        EXPECT_NE(pixel(c.x + c.w / 2, c.y + c.h - 1), black);
    }
    // The centre of every source pixel's block shows that pixel's colour.
    for (std::uint32_t fy = 0; fy < frame.height; ++fy) {
        for (std::uint32_t fx = 0; fx < frame.width; ++fx) {
            // Doubling keeps the half pixel in whole numbers. For a 3 pixel wide frame drawn 198
            // wide at x = 51, source column 1 gives 3 * 198 / 6 = 99, so window column 150.
            const int px = c.x + static_cast<int>((2 * fx + 1) * c.w / (2 * frame.width));
            const int py = c.y + static_cast<int>((2 * fy + 1) * c.h / (2 * frame.height));
            // The wanted colour is worked out from the pattern, not read from the frame, so the
            // frame passed in must follow the patterned_frame colours.
            const std::array<int, 3> want{test::channel_at(fx, fy, 0), test::channel_at(fx, fy, 1),
                                          test::channel_at(fx, fy, 2)};
            EXPECT_EQ(pixel(px, py), want) << "source pixel " << fx << "," << fy;
        }
    }
}

TEST(DesktopHostReadback, EachDisplayModePlacesTheFrame) {
    // A 300 x 200 window.
    const LayoutCase cases[] = {
        // 3x3 frame: whole multiple 66 (200 / 3), centred: 198 x 198 at (51, 1).
        {"integer", 0, 3, 3, 51, 1, 198, 198},
        // Square keeps 1:1 and fills the height: 200 x 200 at (50, 0).
        {"square", 1, 3, 3, 50, 0, 200, 200},
        // 4:3 fills the height: width 800 / 3 = 266, at x = 17.
        {"4:3", 2, 3, 3, 17, 0, 266, 200},
        // 16:9 fills the width: height 2700 / 16 = 168, at y = 16.
        {"16:9", 3, 3, 3, 0, 16, 300, 168},
        // An unknown mode is square.
        {"mode 9", 9, 3, 3, 50, 0, 200, 200},
        // Integer mode with a frame larger than the window letterboxes:
        // 400 x 300 is 4:3, so 266 x 200 at (17, 0).
        {"integer, frame larger", 0, 400, 300, 17, 0, 266, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopOptions options = hidden_options();
        options.mode = c.mode;
        DesktopHost host(options);
        SDL_SetWindowSize(test::window_of(host), 300, 200);
        // The rectangles in the table hold for exactly this drawable size, so the case stops here
        // if the resize did not take effect.
        ASSERT_EQ(host.drawable_size(), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
        const VideoFrame frame = c.frame_w == 400 ? [] {
            // Four quadrants of one colour each, so block centres are robust.
            VideoFrame f = patterned_frame(400, 300);
            // Dividing by 200 and 150 gives 0 or 1, so pixel (250, 100) takes the pattern colour
            // of (1, 0).
            for (std::uint32_t y = 0; y < 300; ++y)
                for (std::uint32_t x = 0; x < 400; ++x)
                    for (std::uint32_t ch = 0; ch < 3; ++ch)
                        f.rgb[(std::size_t(y) * 400 + x) * 3 + ch] = test::channel_at(x / 200, y / 150, ch);
            return f;
        }() : patterned_frame(c.frame_w, c.frame_h);
        host.present(frame);
        const VideoFrame shot = host.readback();
        if (c.frame_w == 400) {
            // Each quadrant acts as one pixel of a 2 x 2 frame. The centres checked are columns 83
            // and 216 and rows 50 and 150, far from the edges where shrinking could mix colours.
            expect_layout(shot, patterned_frame(2, 2), c);
        } else {
            expect_layout(shot, frame, c);
        }
    }
}

TEST(DesktopHostReadback, IntegerModeScalesByWholeMultiples) {
    DesktopHost host(hidden_options());
    SDL_SetWindowSize(test::window_of(host), 300, 200);
    // Here the width sets the multiple, since 300 / 4 = 75 is less than 200 / 2 = 100. In the 3 x
    // 3 case above it was the height.
    const VideoFrame frame = patterned_frame(4, 2);
    host.present(frame);
    // 4 x 2 in 300 x 200: multiple 75 (300 / 4), 300 x 150 at y = 25.
    expect_layout(host.readback(), frame, {"4x2", 0, 4, 2, 0, 25, 300, 150});
}

TEST(DesktopHostReadback, AHiddenWindowShowsTheLastFramePresented) {
    // A hidden window draws only when read; the frame it then shows must be
    // the last one presented, not the first or a stale one.
    DesktopHost host(hidden_options());
    SDL_SetWindowSize(test::window_of(host), 300, 200);
    const VideoFrame patterned = patterned_frame(4, 2);
    VideoFrame plain = patterned;
    for (std::size_t i = 0; i < plain.rgb.size(); i += 3) {
        plain.rgb[i] = 200;
        plain.rgb[i + 1] = 10;
        plain.rgb[i + 2] = 30;
    }
    // There is no readback between the two presents, so the first frame must be replaced before
    // anything is drawn for it.
    host.present(patterned);
    host.present(plain);
    const VideoFrame shot = host.readback();
    ASSERT_EQ(shot.rgb.size(), std::size_t{300} * 200 * 3);
    // Row 100, column 150 is the window's centre and lies inside the picture, which covers rows 25
    // to 174.
    const std::size_t centre = (std::size_t{100} * 300 + 150) * 3;
    EXPECT_EQ((std::array<int, 3>{shot.rgb[centre], shot.rgb[centre + 1], shot.rgb[centre + 2]}),
              (std::array<int, 3>{200, 10, 30}));
    // The order is now reversed, so a host that still held the plain picture from the earlier
    // readback would fail.
    host.present(plain);
    host.present(patterned);
    expect_layout(host.readback(), patterned, {"4x2", 0, 4, 2, 0, 25, 300, 150});
}

TEST(DesktopHostReadback, WithoutAFrameTheWindowIsBlack) {
    DesktopHost host(hidden_options());
    // Reading back must work before any present and give a whole window of zero bytes.
    const VideoFrame shot = host.readback();
    EXPECT_EQ(shot.width, 256u);
    EXPECT_EQ(shot.height, 240u);
    EXPECT_EQ(shot.rgb, std::vector<std::uint8_t>(256 * 240 * 3, 0));
}

TEST(DesktopHostReadback, ShaderFillsTheWindowWithTheShadedFrame) {
    // The default window at scale 3 is large enough for the shader's helper
    // threads to take part; the window must hold exactly the frame shaded
    // pixel by pixel, before and after a change of percentages.
    DesktopOptions options = hidden_options(3);
    options.shader = DisplayShader::crt_mask;
    DesktopHost host(options);
    ASSERT_EQ(host.drawable_size(), (std::pair<std::uint32_t, std::uint32_t>{768, 720}));
    VideoFrame frame = patterned_frame(256, 240);
    // A step of 7 is no multiple of 3, so the changed bytes move through red, green and blue in
    // turn, and their values wrap after 255.
    for (std::size_t i = 0; i < frame.rgb.size(); i += 7) frame.rgb[i] = static_cast<std::uint8_t>(i / 7);
    for (const ShaderParameters& parameters : {ShaderParameters{}, ShaderParameters{80, 40, 0, 100, 150, 60}}) {
        SCOPED_TRACE(parameters.scanline);
        // The second set is applied to the same running host, so anything derived from the first
        // percentages must be renewed before the next picture.
        host.set_shader_parameters(parameters);
        host.present(frame);
        std::vector<std::uint8_t> expected;
        detail::shade_frame_per_pixel(frame, shader_uniforms(DisplayShader::crt_mask, parameters), 768, 720,
                                      expected);
        const VideoFrame shot = host.readback();
        ASSERT_EQ(shot.width, 768u);
        ASSERT_EQ(shot.height, 720u);
        // All 1,658,880 bytes must be equal, with no tolerance for rounding. As the whole window
        // is compared, a bar or a seam between bands would fail too.
        EXPECT_TRUE(shot.rgb == expected);
    }
}

TEST(DesktopHostReadback, FourMillionPixelLimit) {
    DesktopHost host(hidden_options());
    SDL_Window* window = test::window_of(host);
    host.present(patterned_frame(2, 2));
    SDL_SetWindowSize(window, 2048, 2048);  // exactly 4,194,304 pixels
    const VideoFrame shot = host.readback();
    EXPECT_EQ(shot.width * shot.height, 4194304u);
    // One pixel over the limit, with a side much shorter than the 2048 just accepted, so the limit
    // concerns the area. The resize itself is allowed; the readback refuses.
    SDL_SetWindowSize(window, 397, 10565);  // 4,194,305 pixels
    try {
        host.readback();
        ADD_FAILURE();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "desktop capture exceeds four-million-pixel limit");
    }
}

TEST(DesktopHostCapture, WritesANewPpmAndRefusesAnExistingFile) {
    test::ScratchDir dir;
    DesktopHost host(hidden_options());
    host.present(patterned_frame(4, 3));
    // Nothing is presented between this readback and the capture, so both must hold the same
    // picture.
    const VideoFrame shot = host.readback();
    const std::string path = (dir / "shot.ppm").string();
    host.capture(path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n256 240\n255\n";
    // The header is 15 bytes, so the file must be 15 + 184,320 = 184,335 bytes long with nothing
    // after the pixels.
    ASSERT_EQ(bytes.size(), header.size() + 256 * 240 * 3);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + header.size(), bytes.end()), shot.rgb);

    const std::string existing = (dir / "existing.ppm").string();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the capture tries the same path.
    std::ofstream(existing) << "keep me";
    try {
        host.capture(existing);
        ADD_FAILURE();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "cannot create new desktop capture");
    }
    // The refusal must come before the file is opened for truncation, so the old text is still
    // there.
    std::ifstream kept(existing);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep me");
    try {
        // A missing parent directory is not created; it gives the same fault as an existing file.
        host.capture((dir / "no/such/dir.ppm").string());
        ADD_FAILURE();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "cannot create new desktop capture");
    }
}

}  // namespace
}  // namespace kov

// The display shader's uniform bytes for each shader, and its fragment formula
// evaluated on the processor against the independent Python oracle.
#include "desktop/display_shader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kov {
namespace {

// Passes six percentages through shader_uniforms and shader_uniform_bytes and checks 48 bytes as
// three groups of four floats: the settings lanes at bytes 0 to 15, the effects at 16 to 31 and
// the color at 32 to 47. The shader decides the settings group alone, so the other 32 bytes are
// compared with the same table each time.
TEST(DisplayShaderUniforms, BytesForEachShader) {
    // Little-endian IEEE floats: 1.0 is 00 00 80 3F, 2.0 is 00 00 00 40.
    const std::uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    const std::uint8_t two[4] = {0x00, 0x00, 0x00, 0x40};
    const struct {
        DisplayShader shader;
        int lanes[4];  // 0, 1 or 2 per settings lane
    } cases[] = {
        {DisplayShader::sharp, {0, 0, 0, 0}}, {DisplayShader::crt, {1, 0, 0, 0}},
        {DisplayShader::smooth, {0, 1, 0, 0}}, {DisplayShader::lcd, {0, 0, 1, 0}},
        {DisplayShader::mono, {0, 0, 0, 1}}, {DisplayShader::crt_mask, {1, 0, 0, 2}},
    };
    // Each percentage reaches the bytes divided by 100, so 24 becomes 0.24 and 200 becomes 2.0.
    // The six values all differ, so two parameters swapped on the way would show.
    const ShaderParameters parameters{24, 22, 26, 8, 100, 200};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shader));
        const auto bytes = shader_uniform_bytes(shader_uniforms(c.shader, parameters));
        for (int lane = 0; lane < 4; ++lane) {
            for (int b = 0; b < 4; ++b) {
                // For crt_mask, lane 0 holds 1 and wants 00 00 80 3F at bytes 0 to 3, while lane 3
                // holds 2 and wants 00 00 00 40 at bytes 12 to 15. A lane of 0 wants four zero
                // bytes.
                const std::uint8_t want = c.lanes[lane] == 0 ? 0 : c.lanes[lane] == 1 ? one[b] : two[b];
                EXPECT_EQ(bytes[lane * 4 + b], want) << "lane " << lane;
            }
        }
        // effects: 0.24f = 0x3E75C28F, 0.22f = 0x3E6147AE, 0.26f = 0x3E851EB8,
        // 0.08f = 0x3DA3D70A; color: 1.0f, 2.0f, 0, 0.
        const std::uint8_t rest[32] = {0x8F, 0xC2, 0x75, 0x3E, 0xAE, 0x47, 0x61, 0x3E, 0xB8, 0x1E, 0x85,
                                       0x3E, 0x0A, 0xD7, 0xA3, 0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                                       0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[16 + i], rest[i]) << "byte " << 16 + i;
    }
}

// The expected pixels come from support/shader_oracle.py, which evaluates
// the fragment formula on its own: a 3x2 frame shaded onto 7x5 pixels.
TEST(DisplayShaderCpu, MatchesTheIndependentEvaluation) {
    // Neither 7/3 nor 5/2 is a whole multiple, so some output pixels straddle two source pixels.
    // In the sharp row, output column 2 covers source 6/7 to 9/7, one third on column 0 and two
    // thirds on column 1: 40/3 + 2*90/3 = 73.3, stored as 73. Output row 2 is split evenly between
    // the two source rows: (40 + 53) / 2 = 46.5, stored as 47.
    const struct {
        std::string name;
        // Pixels run row by row with three values each, 7 * 5 * 3 = 105 in total. Comparing
        // crt-mask with crt shows the stripes: column 0 keeps its red 31 and drops green from 37
        // to 29 (times 0.78), column 1 keeps green, column 2 keeps blue, then the pattern repeats.
        std::vector<int> rgb;
    } cases[] = {
        {"sharp", {40, 47, 54, 40, 47, 54, 73, 80, 87, 90, 97, 104, 107, 114, 121, 140, 147, 154, 140, 147, 154, 40, 47, 54, 40, 47, 54, 73, 80, 87, 90, 97, 104, 107, 114, 121, 140, 147, 154, 140, 147, 154, 47, 54, 61, 47, 54, 61, 80, 87, 94, 97, 104, 111, 113, 120, 127, 147, 154, 161, 147, 154, 161, 53, 60, 67, 53, 60, 67, 86, 93, 100, 103, 110, 117, 120, 127, 134, 153, 160, 167, 153, 160, 167, 53, 60, 67, 53, 60, 67, 86, 93, 100, 103, 110, 117, 120, 127, 134, 153, 160, 167, 153, 160, 167}},
        {"crt", {31, 37, 42, 33, 38, 44, 60, 66, 72, 74, 80, 85, 88, 93, 99, 114, 120, 125, 110, 115, 121, 37, 44, 50, 39, 45, 52, 72, 78, 85, 88, 95, 102, 104, 111, 118, 135, 142, 149, 131, 137, 144, 34, 39, 45, 36, 41, 46, 61, 67, 72, 74, 80, 85, 87, 93, 98, 112, 117, 123, 108, 113, 118, 49, 56, 63, 51, 58, 65, 84, 91, 98, 101, 107, 114, 117, 124, 130, 148, 155, 162, 143, 149, 156, 42, 47, 53, 43, 49, 55, 71, 77, 82, 85, 90, 96, 98, 104, 110, 125, 130, 136, 120, 126, 131}},
        {"smooth", {40, 47, 54, 43, 50, 57, 70, 77, 84, 90, 97, 104, 110, 117, 124, 137, 144, 151, 140, 147, 154, 40, 47, 54, 43, 50, 57, 71, 78, 85, 90, 97, 104, 110, 117, 124, 138, 145, 152, 140, 147, 154, 47, 54, 61, 49, 56, 63, 77, 84, 91, 97, 104, 111, 116, 123, 130, 144, 151, 158, 147, 154, 161, 53, 60, 67, 55, 62, 69, 83, 90, 97, 103, 110, 117, 122, 129, 136, 150, 157, 164, 153, 160, 167, 53, 60, 67, 56, 63, 70, 83, 90, 97, 103, 110, 117, 123, 130, 137, 150, 157, 164, 153, 160, 167}},
        {"lcd", {40, 47, 54, 40, 47, 54, 63, 69, 75, 90, 97, 104, 92, 98, 104, 139, 146, 153, 139, 146, 153, 40, 47, 54, 40, 47, 54, 63, 69, 75, 90, 97, 104, 92, 98, 104, 140, 147, 154, 140, 147, 154, 38, 44, 49, 38, 44, 49, 65, 71, 77, 79, 84, 90, 92, 98, 104, 120, 125, 131, 120, 125, 131, 53, 60, 67, 53, 60, 67, 74, 80, 86, 103, 110, 117, 103, 109, 115, 153, 160, 167, 153, 160, 167, 53, 60, 67, 53, 60, 67, 74, 80, 86, 103, 110, 116, 103, 109, 115, 152, 159, 166, 152, 159, 166}},
        {"mono", {46, 46, 46, 46, 46, 46, 79, 79, 79, 96, 96, 96, 112, 112, 112, 146, 146, 146, 146, 146, 146, 46, 46, 46, 46, 46, 46, 79, 79, 79, 96, 96, 96, 112, 112, 112, 146, 146, 146, 146, 146, 146, 52, 52, 52, 52, 52, 52, 86, 86, 86, 102, 102, 102, 119, 119, 119, 152, 152, 152, 152, 152, 152, 59, 59, 59, 59, 59, 59, 92, 92, 92, 109, 109, 109, 125, 125, 125, 159, 159, 159, 159, 159, 159, 59, 59, 59, 59, 59, 59, 92, 92, 92, 109, 109, 109, 125, 125, 125, 159, 159, 159, 159, 159, 159}},
        {"crt-mask", {31, 29, 33, 25, 38, 34, 47, 51, 72, 74, 62, 67, 68, 93, 77, 89, 93, 125, 110, 90, 94, 37, 34, 39, 30, 45, 41, 56, 61, 85, 88, 74, 79, 81, 111, 92, 106, 111, 149, 131, 107, 112, 34, 31, 35, 28, 41, 36, 48, 52, 72, 74, 62, 66, 68, 93, 76, 87, 91, 123, 108, 88, 92, 49, 44, 49, 40, 58, 51, 66, 71, 98, 101, 84, 89, 91, 124, 102, 115, 121, 162, 143, 117, 122, 42, 37, 41, 34, 49, 43, 55, 60, 82, 85, 71, 75, 77, 104, 86, 97, 102, 136, 120, 98, 102}},
        {"sharp-color", {64, 70, 75, 64, 70, 75, 114, 120, 125, 139, 145, 150, 164, 170, 175, 214, 220, 225, 214, 220, 225, 64, 70, 75, 64, 70, 75, 114, 120, 125, 139, 145, 150, 164, 170, 175, 214, 220, 225, 214, 220, 225, 74, 79, 85, 74, 79, 85, 124, 129, 135, 149, 154, 160, 174, 179, 185, 224, 229, 235, 224, 229, 235, 84, 89, 94, 84, 89, 94, 134, 139, 144, 159, 164, 169, 184, 189, 194, 234, 239, 244, 234, 239, 244, 84, 89, 94, 84, 89, 94, 134, 139, 144, 159, 164, 169, 184, 189, 194, 234, 239, 244, 234, 239, 244}},
    };
    VideoFrame source;
    source.width = 3;
    source.height = 2;
    // The gradient gives column, row and channel different steps, so swapped axes or channels
    // change the result. The largest value is 40 + 100 + 13 + 14 = 167, so the cast to a byte
    // loses nothing.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) source.rgb.push_back(static_cast<std::uint8_t>(40 + 50 * x + 13 * y + 7 * c));
    // An empty parameter list takes the defaults. The last row changes the color group to 1.5 and
    // 0.5: the first scales the pixel and the second halves the distance between channels, so the
    // first pixel goes from 40, 47, 54 to 64, 70, 75, with steps of about 7 * 1.5 * 0.5 = 5.25.
    const struct {
        const char* name;
        DisplayShader shader;
        ShaderParameters parameters;
    } shaders[] = {
        {"sharp", DisplayShader::sharp, {}}, {"crt", DisplayShader::crt, {}},
        {"smooth", DisplayShader::smooth, {}}, {"lcd", DisplayShader::lcd, {}},
        {"mono", DisplayShader::mono, {}}, {"crt-mask", DisplayShader::crt_mask, {}},
        {"sharp-color", DisplayShader::sharp, {24, 22, 26, 8, 150, 50}},
    };
    for (const auto& s : shaders) {
        SCOPED_TRACE(s.name);
        // The name ties the two tables together. A shader added below needs a row of the same name
        // in cases, because the search starts from the first row and keeps it when nothing
        // matches.
        const auto* expected = &cases[0].rgb;
        for (const auto& c : cases)
            if (c.name == s.name) expected = &c.rgb;
        std::vector<std::uint8_t> out;
        shade_frame(source, shader_uniforms(s.shader, s.parameters), 7, 5, out);
        // Stops the test on a wrong length, since the loop below indexes expected by positions in
        // out.
        ASSERT_EQ(out.size(), expected->size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The order of floating-point operations may differ from the
            // script's by the last bit, so a rounding may land one apart.
            EXPECT_LE(std::abs(int(out[i]) - (*expected)[i]), 1) << "byte " << i;
        }
    }
}

// With equal sizes each output pixel lies exactly on one source pixel, so nothing is blended and
// the comparison can be exact, without the tolerance of one used above.
TEST(DisplayShaderCpu, OneToOneSharpIsTheFrameItself) {
    VideoFrame source;
    source.width = 5;
    source.height = 3;
    // 45 bytes are 5 * 3 pixels of three channels, and the largest value, 44 * 5 = 220, still fits
    // a byte.
    for (int i = 0; i < 45; ++i) source.rgb.push_back(static_cast<std::uint8_t>(i * 5));
    std::vector<std::uint8_t> out;
    shade_frame(source, shader_uniforms(DisplayShader::sharp, {}), 5, 3, out);
    EXPECT_EQ(out, source.rgb);
}

// Bytes that reach both ends of the range often enough for the clamps and
// the brightest settings to matter.
VideoFrame noise_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    VideoFrame f;
    f.width = width;
    f.height = height;
    // Widening the first factor makes the whole product a size_t instead of a 32-bit value.
    f.rgb.resize(std::size_t(width) * height * 3);
    std::uint32_t state = seed;
    for (auto& byte : f.rgb) {
        // A linear congruential generator that relies on unsigned wraparound modulo 2^32. The same
        // seed gives the same frame on each run, so a reported byte position can be reproduced.
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits, because the low bits of such a generator repeat after short
        // periods.
        const std::uint32_t r = state >> 24;
        // 0 to 23 become 0 and 233 to 255 become 255, so 47 of the 256 possible values, about 18
        // percent, land on an end of the range.
        byte = static_cast<std::uint8_t>(r < 24 ? 0 : r > 232 ? 255 : r);
    }
    return f;
}

// "" when equal, else where the first byte differs (the vectors are too
// long for a useful failure message of their own).
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    // Sizes are compared first because the loop indexes both vectors by the length of got.
    if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
    }
    return "";
}

// Builds uniforms with freely chosen settings lanes. Starting from sharp, whose lanes are all 0,
// it keeps the effects and color derived from p and replaces the settings alone.
ShaderUniforms lanes(float crt, float smooth, float lcd, float colour, const ShaderParameters& p) {
    ShaderUniforms u = shader_uniforms(DisplayShader::sharp, p);
    u.settings = {crt, smooth, lcd, colour};
    return u;
}

// The banded shading against the per-pixel evaluation, byte for byte: every
// shader, the ends of every percentage, lane mixes no shader sends, output
// sizes above and below the frame's (odd widths, a single row, a single
// pixel), worker counts that do not divide the rows, and two and four pixels
// at once (four where the processor has them).
TEST(DisplayShaderBands, EveryByteMatchesThePerPixelEvaluation) {
    struct UniformCase {
        const char* name;
        ShaderUniforms uniforms;
    };
    const ShaderParameters lowest{0, 0, 0, 0, 0, 0};
    // The first four percentages end at 100 and the last two at 200, which gives uniforms of 1.0
    // and 2.0.
    const ShaderParameters highest{100, 100, 100, 100, 200, 200};
    const ShaderParameters grey{50, 100, 75, 100, 100, 0};
    // Six shaders with three parameter sets each, plus the four extra rows, make 22 cases. Over
    // eight sizes and four shader objects that is 704 banded frames.
    std::vector<UniformCase> uniforms;
    const struct {
        const char* name;
        DisplayShader shader;
    } shaders[] = {{"sharp", DisplayShader::sharp}, {"crt", DisplayShader::crt},   {"smooth", DisplayShader::smooth},
                   {"lcd", DisplayShader::lcd},     {"mono", DisplayShader::mono}, {"crt-mask", DisplayShader::crt_mask}};
    for (const auto& s : shaders) {
        uniforms.push_back({s.name, shader_uniforms(s.shader, {})});
        uniforms.push_back({s.name, shader_uniforms(s.shader, lowest)});
        uniforms.push_back({s.name, shader_uniforms(s.shader, highest)});
    }
    uniforms.push_back({"crt-mask grey", shader_uniforms(DisplayShader::crt_mask, grey)});
    uniforms.push_back({"crt lcd smooth stripes", lanes(1, 1, 1, 2, {30, 60, 90, 40, 120, 150})});
    uniforms.push_back({"lcd mono", lanes(0, 0, 1, 1, highest)});
    // The shaders send 0, 1 or 2 in this lane, so 3 checks that both evaluations agree beyond
    // those values.
    uniforms.push_back({"colour lane 3", lanes(1, 0, 0, 3, {})});
    // The widths also leave pixels over after groups of four: 301 = 75 * 4 + 1 and 7 = 4 + 3. For
    // the rows, 241 leaves one over for both three and four workers, and the single-pixel output
    // has fewer rows than workers.
    const struct {
        std::uint32_t frame_w, frame_h, out_w, out_h;
    } sizes[] = {
        {128, 120, 384, 360},  // three times
        {64, 60, 288, 270},    // four and a half times
        {200, 120, 301, 241},  // odd width, between whole multiples
        {256, 240, 200, 181},  // smaller than the frame
        {17, 1, 1001, 70},     // one frame row, odd width
        {3, 2, 7, 5},
        {1, 1, 5, 3},
        {256, 240, 1, 1},
    };
    // The first argument is the worker count, and false as the second keeps wide lanes off. The
    // four objects live through all sizes and uniforms, so each call also meets whatever the
    // object kept from the one before.
    FrameShader alone(1, false), alone_wide(1), three(3, false), four_wide(4);
    for (const auto& size : sizes) {
        // The output width serves as the seed, so the two 256x240 frames get different contents.
        const VideoFrame frame = noise_frame(size.frame_w, size.frame_h, size.out_w);
        for (const auto& u : uniforms) {
            SCOPED_TRACE(testing::Message() << u.name << ", " << size.frame_w << "x" << size.frame_h << " onto "
                                            << size.out_w << "x" << size.out_h);
            std::vector<std::uint8_t> expected;
            detail::shade_frame_per_pixel(frame, u.uniforms, size.out_w, size.out_h, expected);
            for (FrameShader* shader : {&alone, &alone_wide, &three, &four_wide}) {
                // A new vector for each object, so bytes written by the previous one cannot pass
                // for this one's result.
                std::vector<std::uint8_t> banded;
                shader->shade(frame, u.uniforms, size.out_w, size.out_h, banded);
                ASSERT_EQ(first_difference(banded, expected), "")
                    << shader->workers() << " workers, wide lanes " << shader->wide_lanes();
            }
        }
    }
}

TEST(DisplayShaderBands, KeptTablesFollowEachCall) {
    // One shader object across changing sizes, frames, resampling and mask
    // strength: nothing kept from an earlier call may leak into a later one.
    FrameShader shader(2);
    // The first two frames have the same size but different contents, so a table reused on
    // matching dimensions alone would give wrong pixels if it held anything taken from the frame.
    const VideoFrame a = noise_frame(256, 240, 1), b = noise_frame(256, 240, 2), c = noise_frame(320, 200, 3);
    const ShaderParameters softer{24, 60, 26, 8, 100, 100};
    // Neighbouring calls change few things at a time: first the frame, then the second percentage,
    // then the shader, then the frame size under the same output size, then shader and output size
    // together. The last call repeats the first, after the kept state has been through all the
    // others.
    const struct {
        const VideoFrame* frame;
        ShaderUniforms uniforms;
        std::uint32_t w, h;
    } calls[] = {
        {&a, shader_uniforms(DisplayShader::crt_mask, {}), 768, 720},
        {&b, shader_uniforms(DisplayShader::crt_mask, {}), 768, 720},
        {&b, shader_uniforms(DisplayShader::crt_mask, softer), 768, 720},
        {&b, shader_uniforms(DisplayShader::smooth, {}), 768, 720},
        {&c, shader_uniforms(DisplayShader::smooth, {}), 768, 720},
        {&c, shader_uniforms(DisplayShader::crt_mask, softer), 1024, 600},
        {&a, shader_uniforms(DisplayShader::crt_mask, {}), 768, 720},
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i);
        std::vector<std::uint8_t> expected, banded;
        detail::shade_frame_per_pixel(*calls[i].frame, calls[i].uniforms, calls[i].w, calls[i].h, expected);
        shader.shade(*calls[i].frame, calls[i].uniforms, calls[i].w, calls[i].h, banded);
        ASSERT_EQ(first_difference(banded, expected), "");
    }
}

}  // namespace
}  // namespace kov

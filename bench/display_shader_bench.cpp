// One present's CPU work with a display shader and effects on: the softness
// and persistence pass over a 256 x 240 frame, then the shader over the
// destination rectangle, at the default window and at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <vector>

#include "desktop/display_shader.hpp"
#include "desktop/presentation_effects.hpp"
#include "desktop/presentation_layout.hpp"

namespace {

kov::VideoFrame test_frame() {
    kov::VideoFrame f;
    f.width = 256;
    f.height = 240;
    f.rgb.resize(256 * 240 * 3);
    for (std::size_t i = 0; i < f.rgb.size(); ++i) f.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 768);
    return f;
}

void present_work(benchmark::State& state, kov::DisplayShader shader) {
    const auto out_w = static_cast<std::uint32_t>(state.range(0));
    const auto out_h = static_cast<std::uint32_t>(state.range(1));
    const kov::VideoFrame frame = test_frame();
    const kov::PresentationRect rect = kov::presentation_rect(0, 256, 240, out_w, out_h);
    const kov::ShaderUniforms uniforms = kov::shader_uniforms(shader, {});
    kov::PresentationEffects effects;
    std::vector<std::uint8_t> out;
    std::uint64_t sequence = 1;
    for (auto _ : state) {
        const kov::PresentationStamp stamp{sequence, sequence * 357955, 0, 0, out_w, out_h, 0, false};
        ++sequence;
        const auto seen = effects.apply(frame, stamp, {30, 50});
        kov::shade_frame(*seen.frame, uniforms, static_cast<std::uint32_t>(rect.w),
                         static_cast<std::uint32_t>(rect.h), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["presents_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PresentCrtMask(benchmark::State& state) { present_work(state, kov::DisplayShader::crt_mask); }
void BM_PresentSharp(benchmark::State& state) { present_work(state, kov::DisplayShader::sharp); }

BENCHMARK(BM_PresentCrtMask)->Args({768, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentSharp)->Args({768, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

// One present's CPU work with a display shader and effects on: the softness
// and persistence pass over a 256 x 240 frame, then the shader over the
// destination rectangle, in a 768 x 720 window (scale 3) and a 1920 x 1080
// one (integer mode: a 1024 x 960 rectangle). Four ways of shading: the
// per-pixel evaluation (the shader as it was before it ran in bands), the
// banded shading on the calling thread alone two pixels at a time (what a
// processor without AVX2 gets) and four at a time where the processor has
// them, and the banded shading on the host's pool of workers.
//
// BM_Present times one way per run. BM_PresentSideBySide runs the four
// ways in turn within each iteration and keeps the fastest time of each, so
// its ratios are measured under the same load on a shared machine; read
// those rather than comparing separate runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "desktop/band_pool.hpp"
#include "desktop/display_shader.hpp"
#include "desktop/presentation_effects.hpp"
#include "desktop/presentation_layout.hpp"
#include "platform/clock.hpp"

namespace {

constexpr std::array<std::pair<const char*, kov::DisplayShader>, 6> shaders = {{
    {"sharp", kov::DisplayShader::sharp},
    {"crt", kov::DisplayShader::crt},
    {"smooth", kov::DisplayShader::smooth},
    {"lcd", kov::DisplayShader::lcd},
    {"mono", kov::DisplayShader::mono},
    {"crt-mask", kov::DisplayShader::crt_mask},
}};

enum Way : int { per_pixel = 0, one_thread_pairs = 1, one_thread = 2, pool = 3 };
constexpr std::array<Way, 4> ways = {per_pixel, one_thread_pairs, one_thread, pool};
constexpr std::array<const char*, 4> way_names = {"per-pixel", "1 thread, 2 lanes", "1 thread", "pool"};

kov::VideoFrame test_frame() {
    kov::VideoFrame f;
    f.width = 256;
    f.height = 240;
    f.rgb.resize(256 * 240 * 3);
    for (std::size_t i = 0; i < f.rgb.size(); ++i) f.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 768);
    return f;
}

// What one present computes, for one way of shading.
class Presenter {
public:
    Presenter(kov::DisplayShader shader, std::uint32_t window_w, std::uint32_t window_h)
        : frame_(test_frame()),
          rect_(kov::presentation_rect(0, 256, 240, window_w, window_h)),
          window_w_(window_w),
          window_h_(window_h),
          uniforms_(kov::shader_uniforms(shader, {})),
          pairs_(1, false),
          alone_(1),
          pooled_(kov::default_band_workers()) {}

    void present(Way way) {
        const kov::PresentationStamp stamp{sequence_, sequence_ * 357955, 0, 0, window_w_, window_h_, 0, false};
        ++sequence_;
        const auto seen = effects_.apply(frame_, stamp, {30, 50});
        const auto w = static_cast<std::uint32_t>(rect_.w), h = static_cast<std::uint32_t>(rect_.h);
        switch (way) {
            case per_pixel: kov::detail::shade_frame_per_pixel(*seen.frame, uniforms_, w, h, out_); break;
            case one_thread_pairs: pairs_.shade(*seen.frame, uniforms_, w, h, out_); break;
            case one_thread: alone_.shade(*seen.frame, uniforms_, w, h, out_); break;
            case pool: pooled_.shade(*seen.frame, uniforms_, w, h, out_); break;
        }
        benchmark::DoNotOptimize(out_.data());
    }

    std::uint32_t workers() const { return pooled_.workers(); }
    std::string lanes() const { return pooled_.wide_lanes() ? "4 lanes" : "2 lanes"; }

private:
    kov::VideoFrame frame_;
    kov::PresentationRect rect_;
    std::uint32_t window_w_, window_h_;
    kov::ShaderUniforms uniforms_;
    kov::PresentationEffects effects_;
    kov::FrameShader pairs_;
    kov::FrameShader alone_;
    kov::FrameShader pooled_;
    std::vector<std::uint8_t> out_;
    std::uint64_t sequence_ = 1;
};

// Arguments: shader index, window width, window height, way.
void BM_Present(benchmark::State& state) {
    const auto& [name, shader] = shaders[static_cast<std::size_t>(state.range(0))];
    const auto way = static_cast<Way>(state.range(3));
    Presenter presenter(shader, static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2)));
    for (auto _ : state) presenter.present(way);
    std::string label = std::string(name) + ", " + way_names[way];
    if (way == one_thread) label += " (" + presenter.lanes() + ")";
    if (way == pool) label += " (" + std::to_string(presenter.workers()) + " workers, " + presenter.lanes() + ")";
    state.SetLabel(label);
    state.counters["presents_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: shader index, window width, window height.
void BM_PresentSideBySide(benchmark::State& state) {
    const auto& [name, shader] = shaders[static_cast<std::size_t>(state.range(0))];
    Presenter presenter(shader, static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2)));
    std::array<std::uint64_t, 4> fastest_ns;
    fastest_ns.fill(~std::uint64_t{0});
    for (auto _ : state) {
        for (Way way : ways) {
            const std::uint64_t start = kov::monotonic_ns();
            presenter.present(way);
            fastest_ns[way] = std::min(fastest_ns[way], kov::monotonic_ns() - start);
        }
    }
    state.SetLabel(std::string(name) + ", pool of " + std::to_string(presenter.workers()) + ", " + presenter.lanes());
    const auto ms = [&](Way way) { return static_cast<double>(fastest_ns[way]) / 1e6; };
    state.counters["per_pixel_ms"] = ms(per_pixel);
    state.counters["two_lanes_ms"] = ms(one_thread_pairs);
    state.counters["one_thread_ms"] = ms(one_thread);
    state.counters["pool_ms"] = ms(pool);
    state.counters["pool_per_s"] = 1e3 / ms(pool);
    state.counters["one_thread_x"] = ms(per_pixel) / ms(one_thread);
    state.counters["pool_x"] = ms(per_pixel) / ms(pool);
}

void present_arguments(benchmark::internal::Benchmark* b, bool with_ways) {
    for (std::int64_t shader = 0; shader < static_cast<std::int64_t>(shaders.size()); ++shader) {
        for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{768, 720}, {1920, 1080}}) {
            if (with_ways) {
                for (Way way : ways) b->Args({shader, w, h, way});
            } else {
                b->Args({shader, w, h});
            }
        }
    }
}

BENCHMARK(BM_Present)
    ->ArgNames({"shader", "w", "h", "way"})
    ->Apply([](benchmark::internal::Benchmark* b) { present_arguments(b, true); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentSideBySide)
    ->ArgNames({"shader", "w", "h"})
    ->Apply([](benchmark::internal::Benchmark* b) { present_arguments(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The softness and persistence pass alone: it runs over the frame, whatever
// the window size.
void BM_PresentationEffects(benchmark::State& state) {
    const kov::VideoFrame frame = test_frame();
    kov::PresentationEffects effects;
    std::uint64_t sequence = 1;
    for (auto _ : state) {
        const kov::PresentationStamp stamp{sequence, sequence * 357955, 0, 0, 1920, 1080, 0, false};
        ++sequence;
        benchmark::DoNotOptimize(effects.apply(frame, stamp, {30, 50}).frame);
    }
}
BENCHMARK(BM_PresentationEffects)->Unit(benchmark::kMicrosecond);

}  // namespace

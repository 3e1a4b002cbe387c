// The display shader: range checks, the uniform block, and the fragment
// computation run on the CPU. There is no GPU renderer on SDL2, so each
// output pixel of the destination rectangle is shaded here, in bands of rows
// shared among a few threads; per-column and per-row tables hold everything
// that depends on one axis only.
#include "desktop/display_shader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "desktop/band_pool.hpp"

namespace kov {

bool shader_parameters_valid(const ShaderParameters& p) {
    using P = ShaderParameters;
    return p.scanline <= P::max_percent && p.mask <= P::max_percent && p.grid <= P::max_percent &&
           p.vignette <= P::max_percent && p.brightness <= P::max_gain_percent && p.saturation <= P::max_gain_percent;
}

ShaderUniforms shader_uniforms(DisplayShader shader, const ShaderParameters& p) {
    ShaderUniforms u;
    const bool crt = shader == DisplayShader::crt || shader == DisplayShader::crt_mask;
    u.settings[0] = crt ? 1.0f : 0.0f;
    u.settings[1] = shader == DisplayShader::smooth ? 1.0f : 0.0f;
    u.settings[2] = shader == DisplayShader::lcd ? 1.0f : 0.0f;
    u.settings[3] = shader == DisplayShader::mono ? 1.0f : shader == DisplayShader::crt_mask ? 2.0f : 0.0f;
    u.effects = {static_cast<float>(p.scanline) / 100.0f, static_cast<float>(p.mask) / 100.0f,
                 static_cast<float>(p.grid) / 100.0f, static_cast<float>(p.vignette) / 100.0f};
    u.color = {static_cast<float>(p.brightness) / 100.0f, static_cast<float>(p.saturation) / 100.0f, 0.0f, 0.0f};
    return u;
}

std::array<std::uint8_t, 48> shader_uniform_bytes(const ShaderUniforms& u) {
    std::array<std::uint8_t, 48> bytes{};
    const std::array<const std::array<float, 4>*, 3> vectors = {&u.settings, &u.effects, &u.color};
    std::size_t at = 0;
    for (const auto* v : vectors) {
        for (float f : *v) {
            const auto bits = std::bit_cast<std::uint32_t>(f);
            for (int b = 0; b < 4; ++b) bytes[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    return bytes;
}

namespace {

double clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

double fract(double v) { return v - std::floor(v); }

// A texel byte as the GPU reads an 8-bit normalised channel: value / 255.
struct UnormTable {
    double value[256];
    UnormTable() {
        for (int i = 0; i < 256; ++i) value[i] = i / 255.0;
    }
};
const UnormTable unorm;

// Everything about one output column (or row) that does not depend on the
// other axis.
struct Axis {
    std::uint32_t t0 = 0, t1 = 0;  // the two texels the linear filter reads
    double weight = 0;            // of t1
    double d4 = 0;                // (2 uv - 1)^4, for the vignette
    double edge = 0;              // LCD grid edge strength
    double wave = 0;              // 0.5 cos(2 pi p), rows only
    std::uint32_t phase = 0;      // stripe-mask channel, columns only
};

void build_axis(std::vector<Axis>& table, std::uint32_t out, std::uint32_t texels, bool smooth, double& footprint) {
    table.resize(out);
    // A texel spans texels / out output pixels; dp/dx is that ratio.
    footprint = std::clamp(static_cast<double>(texels) / out, 1.0 / 256.0, 1.0);
    for (std::uint32_t i = 0; i < out; ++i) {
        Axis& a = table[i];
        const double uv = (i + 0.5) / out;
        const double p = uv * texels - 0.5;
        const double f = fract(p);
        const double w = smooth ? smoothstep(0.0, 1.0, f) : clamp01((f - 0.5) / footprint + 0.5);
        // Sampling at (floor(p) + w + 0.5) / size blends texels floor(p) and
        // floor(p) + 1 by w; the texture clamps at its edges.
        const double base = std::floor(p);
        const auto clamp_texel = [&](double t) {
            return static_cast<std::uint32_t>(std::clamp(t, 0.0, static_cast<double>(texels - 1)));
        };
        a.t0 = clamp_texel(base);
        a.t1 = clamp_texel(base + 1.0);
        a.weight = w;
        const double d = uv * 2.0 - 1.0;
        a.d4 = d * d * d * d;
        a.edge = smoothstep(0.28, 0.5, std::fabs(fract(uv * texels) - 0.5));
        a.wave = 0.5 * std::cos(2.0 * 3.14159265358979323846 * p);
        a.phase = static_cast<std::uint32_t>(std::floor(fract((uv * out) / 3.0) * 3.0));
    }
}

}  // namespace

void detail::shade_frame_per_pixel(const VideoFrame& source, const ShaderUniforms& u, std::uint32_t width,
                                   std::uint32_t height, std::vector<std::uint8_t>& out) {
    out.resize(std::size_t(width) * height * 3);
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return;
    const bool smooth = u.settings[1] > 0.5f;
    const bool crt = u.settings[0] > 0.5f;
    const bool lcd = u.settings[2] > 0.5f;
    const bool mono = u.settings[3] == 1.0f;
    const bool stripes = u.settings[3] == 2.0f;
    thread_local std::vector<Axis> columns, rows;
    double fx = 0, fy = 0;
    build_axis(columns, width, source.width, smooth, fx);
    build_axis(rows, height, source.height, smooth, fy);
    const double scan = (1.0 - smoothstep(0.35, 0.75, fy)) * u.effects[0];
    const double mask_dim = 1.0 - static_cast<double>(u.effects[1]);
    const double grid = (1.0 - smoothstep(0.25, 0.75, std::max(fx, fy))) * u.effects[2];
    const double vignette = u.effects[3];
    const double brightness = u.color[0], saturation = u.color[1];
    const std::uint8_t* texels = source.rgb.data();
    const std::size_t pitch = std::size_t(source.width) * 3;
    std::uint8_t* o = out.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const Axis& r = rows[y];
        const std::uint8_t* row0 = texels + r.t0 * pitch;
        const std::uint8_t* row1 = texels + r.t1 * pitch;
        const double row_scale = crt ? 1.0 - scan * (0.5 - r.wave) : 1.0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Axis& c = columns[x];
            double rgb[3];
            for (int ch = 0; ch < 3; ++ch) {
                const double a = unorm.value[row0[c.t0 * 3 + ch]], b = unorm.value[row0[c.t1 * 3 + ch]];
                const double d = unorm.value[row1[c.t0 * 3 + ch]], e = unorm.value[row1[c.t1 * 3 + ch]];
                const double top = a + (b - a) * c.weight;
                const double bottom = d + (e - d) * c.weight;
                rgb[ch] = top + (bottom - top) * r.weight;
            }
            double scale = 1.0;
            if (crt) scale = row_scale * clamp01(1.0 - vignette * (c.d4 + r.d4));
            if (lcd) scale *= 1.0 - grid * std::max(c.edge, r.edge);
            for (double& v : rgb) v *= scale;
            if (mono) {
                const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
                rgb[0] = rgb[1] = rgb[2] = luma;
            } else if (stripes) {
                for (std::uint32_t ch = 0; ch < 3; ++ch)
                    if (ch != c.phase) rgb[ch] *= mask_dim;
            }
            const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
            for (int ch = 0; ch < 3; ++ch) {
                const double v = clamp01((luma * (1.0 - saturation) + rgb[ch] * saturation) * brightness);
                // Round to nearest, as the GPU stores an 8-bit target (v is 0..1).
                *o++ = static_cast<std::uint8_t>(static_cast<int>(v * 255.0 + 0.5));
            }
        }
    }
}

// Everything the banded shading keeps between calls: the per-axis tables
// for one output size, frame size and resampling, with the column terms
// laid out one array per term so that a row runs through them in order.
struct FrameShader::Tables {
    std::uint32_t width = 0, height = 0;              // output pixels
    std::uint32_t texels_x = 0, texels_y = 0;         // frame size
    bool smooth = false;
    bool built = false;
    double footprint_x = 0, footprint_y = 0;
    std::vector<Axis> columns, rows;
    std::vector<std::uint32_t> offset0, offset1;      // byte offsets of a column's two texels in a frame row
    std::vector<double> weight, d4, edge;             // per column
    // The stripe mask's factor per channel and column: 1 for the column's
    // own channel, else 1 - mask strength (`stripe_dim`, once built).
    std::array<std::vector<double>, 3> stripe;
    bool stripes_built = false;
    double stripe_dim = 0;
};

// One worker's rows in flight: the two frame rows an output row reads,
// already blended across (kept by frame row, as neighbouring output rows
// share them), and the output row before truncation.
struct FrameShader::Scratch {
    std::array<std::vector<double>, 3> across[2];  // R, G, B planes of one blended frame row
    std::int64_t across_row[2] = {-1, -1};         // which frame row each holds
    std::vector<double> texels;                    // one frame row, R, G, B per texel, as 0..1
    std::vector<double> rounded;                   // an output row's R, G, B before truncation
};

namespace {

// What a call's uniforms select and scale, read once per call.
struct Terms {
    bool smooth, crt, lcd, mono, stripes;
    double scan, mask_dim, grid, vignette, brightness, saturation;
};

Terms call_terms(const ShaderUniforms& u) {
    Terms t{};
    t.smooth = u.settings[1] > 0.5f;
    t.crt = u.settings[0] > 0.5f;
    t.lcd = u.settings[2] > 0.5f;
    t.mono = u.settings[3] == 1.0f;
    t.stripes = u.settings[3] == 2.0f;
    t.mask_dim = 1.0 - static_cast<double>(u.effects[1]);
    t.vignette = u.effects[3];
    t.brightness = u.color[0];
    t.saturation = u.color[1];
    return t;
}

// Below this many output pixels the calling thread shades alone: the frame
// takes it about 0.2 ms, and waking the helpers saves a fraction of that.
constexpr std::uint64_t min_pooled_pixels = 32768;
// Bands per worker: enough that a worker the system schedules late leaves
// its share to the others, few enough that the two frame rows each band
// blends at its start stay a small part of its work.
constexpr std::uint32_t bands_per_worker = 4;
constexpr std::uint32_t min_band_rows = 8;

void build_tables(FrameShader::Tables& t, std::uint32_t width, std::uint32_t height, const VideoFrame& source,
                  bool smooth) {
    if (t.built && t.width == width && t.height == height && t.texels_x == source.width &&
        t.texels_y == source.height && t.smooth == smooth)
        return;
    t.built = false;
    build_axis(t.columns, width, source.width, smooth, t.footprint_x);
    build_axis(t.rows, height, source.height, smooth, t.footprint_y);
    t.offset0.resize(width);
    t.offset1.resize(width);
    t.weight.resize(width);
    t.d4.resize(width);
    t.edge.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const Axis& c = t.columns[x];
        t.offset0[x] = c.t0 * 3;
        t.offset1[x] = c.t1 * 3;
        t.weight[x] = c.weight;
        t.d4[x] = c.d4;
        t.edge[x] = c.edge;
    }
    t.width = width;
    t.height = height;
    t.texels_x = source.width;
    t.texels_y = source.height;
    t.smooth = smooth;
    t.stripes_built = false;
    t.built = true;
}

void build_stripes(FrameShader::Tables& t, double dim) {
    if (t.stripes_built && t.stripe_dim == dim) return;
    t.stripes_built = false;
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
        t.stripe[ch].resize(t.width);
        for (std::uint32_t x = 0; x < t.width; ++x) t.stripe[ch][x] = t.columns[x].phase == ch ? 1.0 : dim;
    }
    t.stripe_dim = dim;
    t.stripes_built = true;
}

// One frame row blended across for every output column, as the first step
// of the linear filter: value(t0) + (value(t1) - value(t0)) * weight.
void blend_across(const FrameShader::Tables& t, const std::uint8_t* __restrict row, FrameShader::Scratch& s,
                  std::array<std::vector<double>, 3>& planes) {
    // The row's texels as the sampler reads them, once each: a texel is
    // shared by several output columns when the frame is scaled up.
    double* __restrict texel = s.texels.data();
    for (std::uint32_t i = 0; i < t.texels_x * 3; ++i) texel[i] = unorm.value[row[i]];
    const std::uint32_t* __restrict o0 = t.offset0.data();
    const std::uint32_t* __restrict o1 = t.offset1.data();
    const double* __restrict w = t.weight.data();
    double* __restrict out0 = planes[0].data();
    double* __restrict out1 = planes[1].data();
    double* __restrict out2 = planes[2].data();
    for (std::uint32_t x = 0; x < t.width; ++x) {
        const double* a = texel + o0[x];
        const double* b = texel + o1[x];
        out0[x] = a[0] + (b[0] - a[0]) * w[x];
        out1[x] = a[1] + (b[1] - a[1]) * w[x];
        out2[x] = a[2] + (b[2] - a[2]) * w[x];
    }
}

const std::array<std::vector<double>, 3>& across_row(const FrameShader::Tables& t, FrameShader::Scratch& s,
                                                     const VideoFrame& source, std::uint32_t texel_row,
                                                     std::uint32_t keep_row) {
    for (int i = 0; i < 2; ++i)
        if (s.across_row[i] == texel_row) return s.across[i];
    // Replace the slot that does not hold the other row this output row needs.
    const int slot = s.across_row[0] == keep_row ? 1 : 0;
    blend_across(t, source.rgb.data() + std::size_t(texel_row) * source.width * 3, s, s.across[slot]);
    s.across_row[slot] = texel_row;
    return s.across[slot];
}

// Several pixels' worth of one term in the compiler's portable vector
// types: each lane computes exactly what the scalar code computes for its
// pixel, in the same IEEE double operations (never fused: the build forbids
// contraction). Four lanes need AVX2, which is used only where the processor
// has it.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));
#if defined(__x86_64__) || defined(__i386__)
#define KOV_SHADER_QUADS 1
#endif
// The helpers below return four-lane vectors from functions built without
// AVX, which the compiler flags as an ABI change; they are always inlined
// into the AVX2 function that uses them, so no such call is ever made (and
// they take their vectors by reference, for the same reason).
#pragma GCC diagnostic ignored "-Wpsabi"

template <class V>
[[gnu::always_inline]] inline V splat(double d) {
    if constexpr (std::is_same_v<V, double>) {
        return d;
    } else {
        V v;
        for (std::size_t lane = 0; lane < sizeof(V) / sizeof(double); ++lane) v[lane] = d;
        return v;
    }
}

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// clamp01 as two selects, each after its own comparison: the same value for
// every input, and no comparison that depends on another's outcome, so it
// runs on every lane at once.
template <class V>
[[gnu::always_inline]] inline V clamp_unit(const V& v) {
    const V zero = splat<V>(0.0), one = splat<V>(1.0);
    const V low = v < zero ? zero : v;
    return low > one ? one : low;
}

// std::max(a, b): b only when a < b.
template <class V>
[[gnu::always_inline]] inline V larger(const V& a, const V& b) {
    return a < b ? b : a;
}

// One output row's inputs and outputs as plain pointers, read once per row:
// the stores below could otherwise alias the vectors that own them, and
// every pixel would load them again.
struct RowData {
    const double* top[3];     // blended frame rows, R, G, B planes
    const double* bottom[3];
    const double* d4;         // per column
    const double* edge;
    const double* stripe[3];
    double* rounded;          // R, G, B per pixel: value * 255 + 0.5
    double wy, row_scale, row_d4, row_edge;
    double vignette, grid, keep, saturation, brightness;  // this call's uniform terms
};

// The rest of the formula for the pixels from x on (one per lane), fed the
// two blended frame rows. The operations and their order are those of the
// per-pixel evaluation, term for term, so every byte comes out the same.
// Two departures change no bit: a scale of exactly 1 is not applied, and the
// stripe mask multiplies the column's own channel by 1 instead of leaving it
// alone. Writes value * 255 + 0.5 per channel, to be truncated.
template <bool crt, bool lcd, int colour, class V>  // colour: 0 plain, 1 mono, 2 stripes
[[gnu::always_inline]] inline void shade_lanes(const RowData& r, std::uint32_t x) {
    const V wy = splat<V>(r.wy);
    V v[3];
    for (int ch = 0; ch < 3; ++ch) {
        const V a = load<V>(r.top[ch] + x), b = load<V>(r.bottom[ch] + x);
        v[ch] = a + (b - a) * wy;
    }
    if constexpr (crt || lcd) {
        V scale = splat<V>(1.0);
        if constexpr (crt)
            scale = splat<V>(r.row_scale) *
                    clamp_unit<V>(splat<V>(1.0) - splat<V>(r.vignette) * (load<V>(r.d4 + x) + splat<V>(r.row_d4)));
        if constexpr (lcd)
            scale *= splat<V>(1.0) - splat<V>(r.grid) * larger<V>(load<V>(r.edge + x), splat<V>(r.row_edge));
        for (V& c : v) c *= scale;
    }
    const V red = splat<V>(0.299), green = splat<V>(0.587), blue = splat<V>(0.114);
    if constexpr (colour == 1) {
        const V luma = red * v[0] + green * v[1] + blue * v[2];
        v[0] = v[1] = v[2] = luma;
    } else if constexpr (colour == 2) {
        for (int ch = 0; ch < 3; ++ch) v[ch] *= load<V>(r.stripe[ch] + x);
    }
    const V luma = red * v[0] + green * v[1] + blue * v[2];
    const V keep = splat<V>(r.keep), saturation = splat<V>(r.saturation), brightness = splat<V>(r.brightness);
    V q[3];
    for (int ch = 0; ch < 3; ++ch) {
        // Round to nearest, as the GPU stores an 8-bit target (the clamped
        // value is 0..1, so this lies in 0.5..255.5).
        const V c = clamp_unit<V>((luma * keep + v[ch] * saturation) * brightness);
        q[ch] = c * splat<V>(255.0) + splat<V>(0.5);
    }
    // Stored pixel by pixel, so that the truncation runs straight through.
    double* out = r.rounded + std::size_t(x) * 3;
    if constexpr (std::is_same_v<V, double>) {
        for (int ch = 0; ch < 3; ++ch) out[ch] = q[ch];
    } else {
        for (std::size_t lane = 0; lane < sizeof(V) / sizeof(double); ++lane)
            for (int ch = 0; ch < 3; ++ch) out[lane * 3 + ch] = q[ch][lane];
    }
}

template <bool crt, bool lcd, int colour, class V>
[[gnu::always_inline]] inline void shade_span(const RowData& r, std::uint32_t width) {
    constexpr std::uint32_t lanes = sizeof(V) / sizeof(double);
    std::uint32_t x = 0;
    for (; x + lanes <= width; x += lanes) shade_lanes<crt, lcd, colour, V>(r, x);
    for (; x < width; ++x) shade_lanes<crt, lcd, colour, double>(r, x);
}

using SpanShader = void (*)(const RowData&, std::uint32_t);

template <bool crt, bool lcd, int colour>
void shade_pairs(const RowData& r, std::uint32_t width) {
    shade_span<crt, lcd, colour, Pair>(r, width);
}

#ifdef KOV_SHADER_QUADS
template <bool crt, bool lcd, int colour>
[[gnu::target("avx2")]] void shade_quads(const RowData& r, std::uint32_t width) {
    shade_span<crt, lcd, colour, Quad>(r, width);
}
#endif

template <bool crt, bool lcd, int colour>
SpanShader span_shader(bool quads) {
#ifdef KOV_SHADER_QUADS
    if (quads) return shade_quads<crt, lcd, colour>;
#endif
    (void)quads;
    return shade_pairs<crt, lcd, colour>;
}

template <bool crt, bool lcd>
SpanShader pick_colour(const Terms& k, bool quads) {
    if (k.mono) return span_shader<crt, lcd, 1>(quads);
    if (k.stripes) return span_shader<crt, lcd, 2>(quads);
    return span_shader<crt, lcd, 0>(quads);
}

SpanShader pick_span_shader(const Terms& k, bool quads) {
    if (k.crt) return k.lcd ? pick_colour<true, true>(k, quads) : pick_colour<true, false>(k, quads);
    return k.lcd ? pick_colour<false, true>(k, quads) : pick_colour<false, false>(k, quads);
}

void shade_row(const FrameShader::Tables& t, const Terms& k, SpanShader span, const Axis& axis,
               const std::array<std::vector<double>, 3>& top, const std::array<std::vector<double>, 3>& bottom,
               FrameShader::Scratch& s, std::uint8_t* __restrict o) {
    RowData r{};
    for (int ch = 0; ch < 3; ++ch) {
        r.top[ch] = top[ch].data();
        r.bottom[ch] = bottom[ch].data();
        r.stripe[ch] = t.stripe[ch].data();
    }
    r.rounded = s.rounded.data();
    r.d4 = t.d4.data();
    r.edge = t.edge.data();
    r.wy = axis.weight;
    r.row_scale = 1.0 - k.scan * (0.5 - axis.wave);
    r.row_d4 = axis.d4;
    r.row_edge = axis.edge;
    r.vignette = k.vignette;
    r.grid = k.grid;
    r.keep = 1.0 - k.saturation;
    r.saturation = k.saturation;
    r.brightness = k.brightness;
    span(r, t.width);
    const double* __restrict q = r.rounded;
    for (std::uint32_t i = 0; i < t.width * 3; ++i) o[i] = static_cast<std::uint8_t>(static_cast<int>(q[i]));
}

bool processor_has_quads() {
#ifdef KOV_SHADER_QUADS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

FrameShader::FrameShader(std::uint32_t workers, bool wide_lanes)
    : pool_(std::make_unique<BandPool>(workers)),
      tables_(std::make_unique<Tables>()),
      quads_(wide_lanes && processor_has_quads()) {
    scratch_.resize(pool_->workers());
}

FrameShader::~FrameShader() = default;

std::uint32_t FrameShader::workers() const { return pool_->workers(); }

void FrameShader::shade(const VideoFrame& source, const ShaderUniforms& u, std::uint32_t width,
                        std::uint32_t height, std::vector<std::uint8_t>& out) {
    out.resize(std::size_t(width) * height * 3);
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return;
    Terms k = call_terms(u);
    Tables& t = *tables_;
    build_tables(t, width, height, source, k.smooth);
    k.scan = (1.0 - smoothstep(0.35, 0.75, t.footprint_y)) * u.effects[0];
    k.grid = (1.0 - smoothstep(0.25, 0.75, std::max(t.footprint_x, t.footprint_y))) * u.effects[2];
    if (k.stripes) build_stripes(t, k.mask_dim);
    const SpanShader span = pick_span_shader(k, quads_);
    // Each worker's planes are sized here, so that a band never allocates.
    for (Scratch& s : scratch_) {
        for (auto& planes : s.across)
            for (auto& plane : planes) plane.resize(width);
        s.texels.resize(std::size_t(source.width) * 3);
        s.rounded.resize(std::size_t(width) * 3);
        s.across_row[0] = s.across_row[1] = -1;
    }
    const bool pooled = std::uint64_t{width} * height >= min_pooled_pixels && pool_->workers() > 1;
    const std::uint32_t workers = pooled ? pool_->workers() : 1;
    const std::uint32_t band_rows =
        std::max(min_band_rows, (height + workers * bands_per_worker - 1) / (workers * bands_per_worker));
    const std::uint32_t bands = pooled ? (height + band_rows - 1) / band_rows : 1;
    const std::uint32_t rows_per_band = pooled ? band_rows : height;
    std::uint8_t* const pixels = out.data();
    auto band = [&](std::uint32_t index, std::uint32_t worker) {
        Scratch& s = scratch_[worker];
        const std::uint32_t first = index * rows_per_band;
        const std::uint32_t last = std::min(height, first + rows_per_band);
        for (std::uint32_t y = first; y < last; ++y) {
            const Axis& r = t.rows[y];
            const auto& top = across_row(t, s, source, r.t0, r.t1);
            const auto& bottom = across_row(t, s, source, r.t1, r.t0);
            shade_row(t, k, span, r, top, bottom, s, pixels + std::size_t(y) * width * 3);
        }
    };
    if (pooled) {
        pool_->run(bands, band);
    } else {
        band(0, 0);
    }
}

void shade_frame(const VideoFrame& source, const ShaderUniforms& uniforms, std::uint32_t width,
                 std::uint32_t height, std::vector<std::uint8_t>& out) {
    thread_local FrameShader alone(1);
    alone.shade(source, uniforms, width, height, out);
}

}  // namespace kov

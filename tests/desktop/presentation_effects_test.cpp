// Presentation effects: how stamp sequences make the history continue or
// reset, and softness and persistence worked out by hand.
#include "desktop/presentation_effects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/fault.hpp"

namespace kov {
namespace {

using R = PresentationReason;

// Checks two layers that work together: a history that judges a new stamp against the last one it
// kept, and an effects pass that mixes in the previous output only where the history calls the
// step temporal. Small frames and stamps are built in memory and passed in sequence, so the order
// of calls within a test is part of its input. A verdict depends on what the same object saw
// before, which is why cases that must not influence one another get their own object. Expected
// pixels come from hand calculation or from a plain scalar version of the formula.
VideoFrame frame_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgb) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.rgb = std::move(rgb);
    return f;
}

VideoFrame flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return frame_of(w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, v));
}

PresentationStamp stamp(std::uint64_t sequence, std::uint64_t ticks) {
    return PresentationStamp{sequence, ticks, 0, 0, 2, 1, 0, false};
}

TEST(PresentationHistoryObserve, ReasonsForStampSequences) {
    // The frames a and b share a size and differ in pixels; wide is one pixel wider than the 2x1
    // extent that stamp() writes, so it breaks the extent while the stamp itself stays
    // consecutive.
    const VideoFrame a = flat(2, 1, 10);
    const VideoFrame b = flat(2, 1, 20);
    const VideoFrame wide = flat(3, 1, 10);
    // The stamp is taken by value and the changed copy returned, so a table row can alter one
    // field inside its initializer.
    auto with = [](PresentationStamp s, auto change) {
        change(s);
        return s;
    };
    // A row is the second observation, after frame a at sequence 10 and tick 1000. A step is
    // temporal when the sequence grows by exactly one and the ticks grow by 1 to 4194304: tick
    // 4195304 still passes, 4195305 is a clock gap, and so is an unchanged 1000.
    const struct {
        const char* name;
        PresentationStamp next;
        const VideoFrame* frame;
        R reason;
        bool temporal;
    } cases[] = {
        {"consecutive", stamp(11, 1000 + 357955), &b, R::none, true},
        {"tick gap at the limit", stamp(11, 1000 + 4194304), &b, R::none, true},
        {"tick gap one past", stamp(11, 1000 + 4194305), &b, R::clock_gap, false},
        {"ticks did not grow", stamp(11, 1000), &b, R::clock_gap, false},
        {"ticks went back", stamp(11, 999), &b, R::clock_gap, false},
        {"sequence jumps by two", stamp(12, 2000), &b, R::sequence_gap, false},
        {"sequence goes back", stamp(9, 2000), &b, R::sequence_gap, false},
        {"same sequence, other ticks", stamp(10, 2000), &b, R::sequence_gap, false},
        {"repeated", stamp(10, 1000), &a, R::repeated_frame, false},
        {"cut", with(stamp(11, 2000), [](auto& s) { s.cut = true; }), &b, R::cut, false},
        {"epoch", with(stamp(11, 2000), [](auto& s) { s.epoch = 1; }), &b, R::epoch_change, false},
        {"scene", with(stamp(11, 2000), [](auto& s) { s.scene = 4; }), &b, R::scene_change, false},
        {"view", with(stamp(11, 2000), [](auto& s) { s.view = 4; }), &b, R::view_change, false},
        {"stamp extent", with(stamp(11, 2000), [](auto& s) { s.width = 3; }), &b, R::extent_change, false},
        {"frame size", stamp(11, 2000), &wide, R::extent_change, false},
        // The first test that holds decides: epoch before scene before cut.
        {"epoch and cut", with(stamp(11, 2000), [](auto& s) { s.epoch = 2; s.scene = 1; s.cut = true; }), &b,
         R::epoch_change, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new history per row keeps one row's verdict from becoming the starting point of the
        // next.
        PresentationHistory h;
        // The first frame is continued but not temporal, since there is no earlier frame to blend
        // with.
        const auto first = h.observe(a, &a, stamp(10, 1000));
        EXPECT_EQ(first.reason, R::first_frame);
        EXPECT_TRUE(first.continued);
        EXPECT_FALSE(first.temporal);
        // The same object serves as original and reconstruction, so the pixel comparison cannot
        // fail and the stamp and size alone decide.
        const auto seen = h.observe(*c.frame, c.frame, c.next);
        EXPECT_EQ(seen.reason, c.reason);
        EXPECT_EQ(seen.temporal, c.temporal);
        EXPECT_TRUE(seen.continued);
        EXPECT_EQ(seen.frame, c.frame);
        if (c.reason == R::repeated_frame) {
            EXPECT_EQ(h.last_stamp, stamp(10, 1000));
        } else {
            // The last stamp moves on even when the step was a gap or a cut; otherwise one break
            // would make the following frames look like gaps too.
            EXPECT_EQ(h.last_stamp, c.next);
        }
    }
}

// One history runs through the first half of this test, so each expectation rests on the state the
// call before it left behind.
TEST(PresentationHistoryObserve, ResetsAndRefusals) {
    const VideoFrame a = flat(2, 1, 10);
    PresentationHistory h;
    EXPECT_EQ(h.observe(a, nullptr, stamp(1, 1)).reason, R::missing_reconstruction);
    EXPECT_TRUE(h.reset_pending);
    EXPECT_EQ(h.observe(a, &a, stamp(2, 2)).reason, R::reset);  // first after a reset
    // A 2x1 frame needs 2 * 1 * 3 = 6 bytes; three make the reconstruction invalid before its
    // pixels matter.
    const VideoFrame bad = frame_of(2, 1, {1, 2, 3});
    EXPECT_EQ(h.observe(a, &bad, stamp(3, 3)).reason, R::invalid_reconstruction);
    // The size is right and only the values differ, 11 against 10, so this reaches the pixel
    // comparison. The result then falls back to the original frame and is not continued.
    const VideoFrame other = flat(2, 1, 11);
    const auto mismatch = h.observe(a, &other, stamp(3, 3));
    EXPECT_EQ(mismatch.reason, R::pixel_mismatch);
    EXPECT_FALSE(mismatch.continued);
    EXPECT_EQ(mismatch.frame, &a);
    PresentationStamp cut = stamp(4, 4);
    cut.cut = true;
    EXPECT_EQ(h.observe(a, &a, cut).reason, R::cut);  // no last stamp, cut wins over reset
    // Sequence at the top of its range never continues.
    PresentationHistory top;
    top.observe(a, &a, stamp(UINT64_MAX, 1));
    // UINT64_MAX + 1 would wrap to 0, which is refused as a sequence, so 1 is the first valid
    // value after a wrap. It still counts as a gap.
    EXPECT_EQ(top.observe(a, &a, stamp(0 + 1, 2)).reason, R::sequence_gap);

    // Sequence 0, width 0 and width 8193 raise a fault instead of returning a reason.
    for (const PresentationStamp& s : {stamp(0, 1), PresentationStamp{1, 1, 0, 0, 0, 1, 0, false},
                                       PresentationStamp{1, 1, 0, 0, 8193, 1, 0, false}}) {
        PresentationHistory fresh;
        // A good observation first gives the history a stamp to lose, so the checks after the
        // fault show that it was really cleared.
        fresh.observe(a, &a, stamp(1, 1));
        try {
            fresh.observe(a, &a, s);
            ADD_FAILURE();
        } catch (const Fault& f) {
            EXPECT_STREQ(f.what(), "invalid original frame or presentation stamp");
        }
        EXPECT_FALSE(fresh.last_stamp);
        EXPECT_TRUE(fresh.reset_pending);
    }
}

TEST(PresentationEffectsApply, SoftnessByHand) {
    // One row: 0, 100, 200, 40. Blur [1,2,1]/4 rounded down, edges repeat:
    // (0+0+100+2)/4=25, (0+200+200+2)/4=100, (100+400+40+2)/4=135, (200+80+40+2)/4=80.
    const VideoFrame f = frame_of(4, 1, {0, 0, 0, 100, 100, 100, 200, 200, 200, 40, 40, 40});
    PresentationEffects fx;
    const auto full = fx.apply(f, PresentationStamp{1, 1, 0, 0, 4, 1, 0, false}, {100, 0});
    EXPECT_EQ(full.frame->rgb, (std::vector<std::uint8_t>{25, 25, 25, 100, 100, 100, 135, 135, 135, 80, 80, 80}));
    PresentationEffects half;
    // Softness 50: (v*50 + blur*50 + 50) / 100: 13, 100, 168, 60.
    const auto mid = half.apply(f, PresentationStamp{1, 1, 0, 0, 4, 1, 0, false}, {50, 0});
    // Third pixel: (200*50 + 135*50 + 50) / 100 = 16800 / 100 = 168. Fourth: (40*50 + 80*50 + 50)
    // / 100 = 6050 / 100, cut to 60.
    EXPECT_EQ(mid.frame->rgb, (std::vector<std::uint8_t>{13, 13, 13, 100, 100, 100, 168, 168, 168, 60, 60, 60}));
    // A one-pixel-wide frame blurs with itself.
    PresentationEffects one;
    // With both neighbours equal to v the blur is (4v + 2) / 4 = v. The two rows hold very
    // different values, so any mixing between rows would show.
    const VideoFrame narrow = frame_of(1, 2, {7, 8, 9, 250, 251, 252});
    EXPECT_EQ(one.apply(narrow, PresentationStamp{1, 1, 0, 0, 1, 2, 0, false}, {100, 0}).frame->rgb, narrow.rgb);
    // Both off: the frame itself is shown and nothing is kept.
    PresentationEffects off;
    const auto plain = off.apply(f, PresentationStamp{1, 1, 0, 0, 4, 1, 0, false}, {0, 0});
    EXPECT_EQ(plain.frame, &f);
    EXPECT_TRUE(off.result.rgb.empty());
}

// The pass written out from its formula, channel by channel, for frames
// wide enough that the effect code works on many bytes at once.
std::vector<std::uint8_t> by_formula(const VideoFrame& f, const std::vector<std::uint8_t>* previous,
                                     std::uint32_t softness, std::uint32_t persistence) {
    std::vector<std::uint8_t> out(f.rgb.size());
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Gives the byte of channel c in pixel px of the current row: in a frame 4 wide,
                // row 0, pixel 2, channel 1 is byte 7.
                auto at = [&](std::uint32_t px) { return std::size_t(y * f.width + px) * 3 + c; };
                const int v = f.rgb[at(x)];
                const int l = x == 0 ? v : f.rgb[at(x - 1)];
                const int r = x + 1 == f.width ? v : f.rgb[at(x + 1)];
                const int blur = (l + 2 * v + r + 2) / 4;
                int value = (v * (100 - int(softness)) + blur * int(softness) + 50) / 100;
                // The trail is a maximum, not a sum, so it can only brighten a pixel. Its product
                // is cut without rounding: 25 * 50 / 100 = 12.
                if (previous) value = std::max(value, (*previous)[at(x)] * int(persistence) / 100);
                out[at(x)] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return out;
}

TEST(PresentationEffectsApply, EveryByteFollowsTheFormula) {
    const std::uint32_t percentages[] = {0, 1, 37, 50, 99, 100};
    // The state runs on through all noise calls, so first and second differ, while the fixed start
    // gives the same bytes on each run.
    std::uint32_t state = 7;
    auto noise = [&](std::uint32_t w, std::uint32_t h) {
        VideoFrame f = flat(w, h, 0);
        for (auto& b : f.rgb) {
            state = state * 1664525u + 1013904223u;
            // The high byte is used because the low bits of a generator that wraps at a power of
            // two repeat after short periods.
            b = static_cast<std::uint8_t>(state >> 24);
        }
        return f;
    };
    // Widths 1 and 2 have edge pixels only, 3 has one inner pixel, and 37 gives rows of 111 bytes,
    // which leave a remainder after any even block size.
    for (std::uint32_t width : {1u, 2u, 3u, 5u, 37u, 256u}) {
        const VideoFrame first = noise(width, 3), second = noise(width, 3);
        for (std::uint32_t softness : percentages) {
            for (std::uint32_t persistence : percentages) {
                if (softness == 0 && persistence == 0) continue;
                SCOPED_TRACE(testing::Message() << "width " << width << ", softness " << softness
                                                << ", persistence " << persistence);
                PresentationEffects fx;
                auto s = [&](std::uint64_t n) { return PresentationStamp{n, n * 1000, 0, 0, width, 3, 0, false}; };
                // The bytes are copied because the returned frame can be the object's own result,
                // which the next apply may rewrite.
                const std::vector<std::uint8_t> shown = fx.apply(first, s(1), {softness, persistence}).frame->rgb;
                ASSERT_EQ(shown, by_formula(first, nullptr, softness, persistence));
                const auto next = fx.apply(second, s(2), {softness, persistence});
                ASSERT_TRUE(next.temporal);
                // The trail feeds on the output shown before, already softened, and not on the raw
                // first frame.
                ASSERT_EQ(next.frame->rgb, by_formula(second, persistence ? &shown : nullptr, softness, persistence));
            }
        }
    }
}

TEST(PresentationEffectsApply, PersistenceTrails) {
    const VideoFrame bright = flat(2, 1, 200), dark = flat(2, 1, 0);
    PresentationEffects hold, half;
    auto s = [](std::uint64_t n) { return PresentationStamp{n, n * 1000, 0, 0, 2, 1, 0, false}; };
    hold.apply(bright, s(1), {0, 100});
    EXPECT_EQ(hold.apply(dark, s(2), {0, 100}).frame->rgb, bright.rgb);  // max with 100 %
    EXPECT_EQ(hold.apply(dark, s(3), {0, 100}).frame->rgb, bright.rgb);
    half.apply(bright, s(1), {0, 50});
    const std::uint8_t expected[] = {100, 50, 25, 12, 6};  // halves per frame, rounding down
    for (std::uint64_t n = 0; n < 5; ++n) {
        // Stamps 2 to 6 follow the bright frame at 1, and each output becomes the next input of
        // the trail: 200, 100, 50, 25, 12, 6.
        const auto seen = half.apply(dark, s(n + 2), {0, 50});
        EXPECT_TRUE(seen.temporal);
        EXPECT_EQ(seen.frame->rgb, std::vector<std::uint8_t>(6, expected[n]));
    }
    // A gap in the sequence is not temporal: the trail is gone at once.
    const auto gap = half.apply(dark, s(9), {0, 50});
    EXPECT_EQ(gap.reason, R::sequence_gap);
    // Had the trail survived the jump from 6 to 9, these bytes would be 6 * 50 / 100 = 3 instead
    // of 0.
    EXPECT_EQ(gap.frame->rgb, dark.rgb);
    // The next consecutive frame is temporal again.
    EXPECT_TRUE(half.apply(bright, s(10), {0, 50}).temporal);
}

TEST(PresentationEffectsApply, RepeatsSettingsAndFaults) {
    const VideoFrame f = flat(2, 1, 100);
    VideoFrame g = f;
    g.rgb[0] = 1;
    auto s = [](std::uint64_t n) { return PresentationStamp{n, n * 1000, 0, 0, 2, 1, 0, false}; };
    PresentationEffects fx;
    const auto first = fx.apply(f, s(1), {10, 10});
    const VideoFrame* shown = first.frame;
    const auto again = fx.apply(f, s(1), {10, 10});
    EXPECT_EQ(again.reason, R::repeated_frame);
    // A repeat hands back the same frame object, so the trail does not decay again for a frame
    // shown twice.
    EXPECT_EQ(again.frame, shown);
    const auto changed = fx.apply(g, s(1), {10, 10});  // same stamp, other pixels
    EXPECT_EQ(changed.reason, R::reset);
    // Sequence 2 follows 1, so only the change of softness from 10 to 20 can cause the reset.
    EXPECT_EQ(fx.apply(f, s(2), {20, 10}).reason, R::reset);  // settings changed
    try {
        // The pass would read its input from the buffer it writes its output to, so this is
        // refused. The fault also drops the history and the kept result.
        fx.apply(fx.result, s(3), {20, 10});
        ADD_FAILURE();
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "presentation effect input aliases a borrowed result");
    }
    EXPECT_FALSE(fx.history.last_stamp);
    EXPECT_TRUE(fx.result.rgb.empty());
    // A good frame before the next fault puts a stamp back, so that its removal can be seen.
    fx.apply(f, s(4), {20, 10});
    try {
        fx.apply(f, s(5), {101, 0});
        ADD_FAILURE();
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "presentation effect percentage out of range");
    }
    EXPECT_FALSE(fx.history.last_stamp);
    fx.apply(f, s(6), {20, 10});
    EXPECT_THROW(fx.apply(f, PresentationStamp{}, {20, 10}), Fault);
    // After a fault the history starts afresh.
    EXPECT_EQ(fx.apply(f, s(7), {20, 10}).reason, R::reset);
}

}  // namespace
}  // namespace kov

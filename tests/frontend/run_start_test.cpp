// The start of the run refuses the options whose subsystem this build does
// not carry, naming the first one in the order the start would reach them.
#include "frontend/run_start.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kov {
namespace {

TEST(UnavailableOption, FirstInStartOrderIsNamed) {
    using Set = std::function<void(RunSettings&)>;
    const Set directory = [](RunSettings& s) { s.checkpoint.directory = "ckpt"; };
    const Set report = [](RunSettings& s) { s.checkpoint.report = {{"a.kovc", "x"}}; };
    const Set bram_export = [](RunSettings& s) { s.checkpoint.bram_export = {{"a.kovc", "x", "out"}}; };
    const Set trace = [](RunSettings& s) { s.trace.path = "t.jsonl"; };
    const Set port = [](RunSettings& s) { s.development.port = 0; };
    const Set continuation = [](RunSettings& s) { s.checkpoint.continuation = {{"permit", "x"}}; };
    const Set load = [](RunSettings& s) { s.checkpoint.load = "a.kovc"; };
    const Set disc_origin = [](RunSettings& s) { s.disc_origin = true; };
    const Set capture = [](RunSettings& s) { s.capture.path = "c.json"; };

    struct Case {
        std::vector<Set> given;
        std::optional<std::string_view> named;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        // The development server, the bus trace, disc origin, the code
        // capture and developer checkpoints are carried.
        {{capture, trace, port, disc_origin}, std::nullopt},
        {{directory, load, continuation, port}, std::nullopt},
        {{bram_export, continuation, trace}, "--checkpoint-bram-export"},
        {{report, bram_export}, "--checkpoint-report"},
        {{directory, report, port, disc_origin}, "--checkpoint-report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.value_or("none"));
        RunSettings settings;
        for (const Set& set : c.given) set(settings);
        EXPECT_EQ(unavailable_option(settings), c.named);
    }
}

}  // namespace
}  // namespace kov

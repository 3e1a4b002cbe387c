// The runtime of a program without a title adapter: only the inert form can
// be made, and it reports nothing compiled.

#include "diagnostics/title_adapter_runtime.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/fault.hpp"

namespace kov {
namespace {

TEST(TitleAdapterRuntime, InertRuntimeHasNothingBoundAndZeroStatistics) {
    const TitleAdapterRuntime runtime(nullptr, "pristine", "");
    EXPECT_FALSE(runtime.compiled());
    EXPECT_FALSE(runtime.enabled());
    EXPECT_EQ(runtime.canonical_settings(), "");
    EXPECT_EQ(runtime.binding_digest(), "");
    EXPECT_EQ(runtime.last_audit_json(), "");
    EXPECT_TRUE(runtime.checkpoint_state().empty());
    EXPECT_EQ(runtime.status_json(),
              "{\"schema\":1,\"compiled\":false,\"mode\":\"pristine\",\"matched_events\":0,"
              "\"transactions\":0,\"ram_bytes_changed\":0,\"register_writes\":0}");
}

TEST(TitleAdapterRuntime, WithoutAnAdapterOnlyPristineWithEmptySettingsIsAccepted) {
    struct Case {
        const char* mode;
        const char* settings;
        const char* expected;
    };
    const Case cases[] = {
        {"enhanced", "", "consumer has no title adapter"},
        {"pristine", "x=1", "consumer has no title adapter"},
        {"Pristine", "", "title adapter mode requires pristine or enhanced"},
        {"", "x=1", "title adapter mode requires pristine or enhanced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.settings);
        try {
            TitleAdapterRuntime runtime(nullptr, c.mode, c.settings);
            ADD_FAILURE() << "accepted";
        } catch (const Fault& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

}  // namespace
}  // namespace kov

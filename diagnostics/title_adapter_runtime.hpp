// The runtime of a compiled-in title adapter, owned by the front end for the
// whole run. No adapter is compiled into this program, so the only runtime
// that can exist is the inert one: nothing bound, no event ever matches, no
// state, and every statistic zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov {

// A compiled adapter's description; this program carries none.
struct TitleAdapterSpec;

class TitleAdapterRuntime {
public:
    // `spec` null: the runtime of a program without an adapter, which takes
    // only mode "pristine" with empty settings. Throws kov::Fault
    // "title adapter mode requires pristine or enhanced" for another mode
    // and "consumer has no title adapter" for "enhanced", for non-empty
    // settings, or for an adapter description this program cannot run.
    TitleAdapterRuntime(const TitleAdapterSpec* spec, std::string_view mode,
                        std::string_view settings);

    bool compiled() const { return false; }
    bool enabled() const { return false; }
    const std::string& canonical_settings() const { return empty_; }
    const std::string& binding_digest() const { return empty_; }
    const std::string& last_audit_json() const { return empty_; }
    // The checkpoint blob of the adapter state: empty without an adapter.
    std::vector<std::uint8_t> checkpoint_state() const { return {}; }
    // The status object as one line of JSON.
    std::string status_json() const;

    bool operator==(const TitleAdapterRuntime&) const = default;

private:
    std::string empty_;
};

}  // namespace kov

// The inert title-adapter runtime: construction checks and its status.
#include "diagnostics/title_adapter_runtime.hpp"

#include "platform/fault.hpp"

namespace kov {

TitleAdapterRuntime::TitleAdapterRuntime(const TitleAdapterSpec* spec, std::string_view mode,
                                         std::string_view settings) {
    if (mode != "pristine" && mode != "enhanced") {
        throw Fault("title adapter mode requires pristine or enhanced");
    }
    if (spec != nullptr || mode == "enhanced" || !settings.empty()) {
        throw Fault("consumer has no title adapter");
    }
}

std::string TitleAdapterRuntime::status_json() const {
    return R"({"schema":1,"compiled":false,"mode":"pristine","matched_events":0,)"
           R"("transactions":0,"ram_bytes_changed":0,"register_writes":0})";
}

}  // namespace kov

// The title adapter a build compiles in. This program compiles none: the
// definition it links (frontend/adapter/) answers null, so the title options
// are refused and every adapter feature stays absent. A test program links a
// definition of its own to hand the front end an adapter.
#pragma once

#include "diagnostics/title_adapter_spec.hpp"

namespace kov {

// The compiled adapter's declaration (id, settings, events, handler), or
// null for none. It lives as long as the program.
const TitleAdapterSpec* compiled_title_adapter();

}  // namespace kov

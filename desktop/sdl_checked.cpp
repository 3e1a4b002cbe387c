// The desktop host's SDL error convention.
#include "desktop/sdl_checked.hpp"

#include <SDL.h>

#include <string>

#include "platform/fault.hpp"

namespace kov::detail {

void checked(bool ok, const char* step) {
    if (ok) return;
    throw Fault(std::string(step) + ": " + SDL_GetError());
}

}  // namespace kov::detail

// Display changes reached from the event loop. Previews arrive with the
// display-settings work; until then F11 does nothing and nothing is pending.
#include "desktop/desktop_host_impl.hpp"

namespace kov {

void DesktopHost::Impl::f11_pressed(bool&) {}
void DesktopHost::Impl::confirmation_key(std::uint32_t) {}
void DesktopHost::Impl::focus_lost() {}
void DesktopHost::Impl::expire_display() {}

}  // namespace kov

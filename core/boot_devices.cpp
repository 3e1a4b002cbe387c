/*
 * Turns a boot form into enable calls on the bus; video_only returns early, so the other two alone
 * get interrupts and sound.
 */
#include "core/boot_devices.hpp"

#include "core/bus.hpp"

namespace kov {

void attach_boot_devices(Bus& bus, BootDevices devices) {
    if (devices == BootDevices::system_card) bus.enable_cd_transport();
    bus.enable_continuous_video();
    if (devices == BootDevices::video_only) return;
    bus.enable_interrupts();
    bus.enable_psg();
    if (devices == BootDevices::system_card) bus.enable_adpcm();
}

}  // namespace kov

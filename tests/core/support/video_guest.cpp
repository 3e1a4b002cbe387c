// The video harness: a HuCard machine with the continuous output attached,
// run until a number of frames have completed.
#include "tests/core/support/video_guest.hpp"

#include "core/boot_devices.hpp"
#include "core/hucard.hpp"

namespace kov::test {

VideoGuestMachine::VideoGuestMachine(const std::vector<std::uint8_t>& rom) {
    const DecodedHuCard decoded = decode_hucard(rom, HuCardHeader::none, HuCardEncoding::linear, HuCardProfile::base);
    bus.configure_hucard(HuCardProfile::base, decoded.bytes, 0);
    attach_boot_devices(bus, BootDevices::hucard);
    bus.enable_joypad(true, false);
    bus.power_on_cpu(cpu, 0, 0);
}

bool VideoGuestMachine::run_frames(std::uint64_t frames, std::uint64_t max_steps, ExecutionPolicy policy) {
    for (std::uint64_t i = 0; i < max_steps; ++i) {
        if (bus.vdc.video_output.frames >= frames) return true;
        if (step(bus, cpu, ~std::uint64_t{0}, policy) != Exit::executed) return false;
    }
    return bus.vdc.video_output.frames >= frames;
}

std::uint8_t VideoGuestMachine::zp(std::uint8_t offset) const {
    return bus.memory[work_ram_base + offset];
}

}  // namespace kov::test

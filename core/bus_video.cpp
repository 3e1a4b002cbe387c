// The bus's video attachment: the display controller, its raster, the
// colour encoder with DMA, and the continuous video output.
#include "core/bus.hpp"

namespace kov {

void Bus::enable_vdc() {
    vdc.reset();
    vdc.enabled = true;
    attach_io_page();
}

void Bus::enable_video_timing() {
    enable_vdc();
    vce = Vce{};
    // A 256 x 240 display until the guest programs its own.
    vdc.registers[vdc_reg::hdr] = 0x1F;
    vdc.registers[vdc_reg::vdw] = 0xEF;
    vdc.enable_raster();
}

void Bus::enable_video() {
    enable_video_timing();
    vce.enabled = true;
    vdc.dma_enabled = true;
}

void Bus::enable_continuous_video() {
    enable_video();
    vdc.video_output.enable(vdc);
}

}  // namespace kov

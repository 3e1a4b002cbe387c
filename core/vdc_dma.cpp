// Video display controller DMA: the sprite attribute table copy started at
// vertical blank and the VRAM-to-VRAM block move, both one word per 4 dots.
#include "core/vdc.hpp"

namespace kov {

// A DVSSR write requests one copy; DCR bit 4 repeats it at every call.
void Vdc::vblank_dma() {
    if (satb_requested || (registers[vdc_reg::dcr] & 0x10) != 0) {
        satb_requested = false;
        satb_pending = vdc_satb_dma_dots;
    }
}

void Vdc::dma_tick() {
    const std::uint16_t dcr = registers[vdc_reg::dcr];
    // The sprite table goes first; a block move stands still until it finishes.
    if (satb_pending != 0) {
        --satb_pending;
        if (satb_pending % vdc_dots_per_dma_word != 0) return;
        // Counts up as the dots run down: 1020 left gives word 0, and 0 left gives word 255.
        const std::uint32_t i = satb_words_total - 1 - satb_pending / vdc_dots_per_dma_word;
        satb[i] = read_vram(static_cast<std::uint16_t>(registers[vdc_reg::dvssr] + i));
        ++satb_words;
        if (satb_pending == 0 && (dcr & 0x01) != 0) signal(vdc_status::satb_end);
        return;
    }
    if (vram_dma_pending == 0) return;
    --vram_dma_pending;
    if (vram_dma_pending % vdc_dots_per_dma_word != 0) return;
    // A destination above VRAM skips the read too, leaving vram_latch alone, yet the addresses and
    // count still advance.
    if ((dma_destination & 0x8000) == 0) {
        const std::uint16_t word = read_vram(dma_source);
        if (vram[dma_destination] != word) {
            vram[dma_destination] = word;
            ++vram_changes;
        }
    }
    dma_source = static_cast<std::uint16_t>(dma_source + ((dcr & 0x04) != 0 ? -1 : 1));
    dma_destination = static_cast<std::uint16_t>(dma_destination + ((dcr & 0x08) != 0 ? -1 : 1));
    registers[vdc_reg::sour] = dma_source;
    registers[vdc_reg::desr] = dma_destination;
    // LENR shows the words left less one, so it ends at 0xFFFF after the last word.
    registers[vdc_reg::lenr] = static_cast<std::uint16_t>(vram_dma_pending / vdc_dots_per_dma_word - 1);
    ++dma_words;
    if (vram_dma_pending == 0 && (dcr & 0x02) != 0) signal(vdc_status::dma_end);
}

}  // namespace kov

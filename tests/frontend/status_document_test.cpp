// The development status document, byte for byte, for machines just built
// the way a run builds them: a raw payload run whose next instruction
// straddles the top of memory into the I/O page, and a Super System Card
// with an Arcade Card, reference execution and memory writes. The expected
// texts are written out by hand from the machines' reset state.
#include "frontend/status_document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/machine_build.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

std::string zeros(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += i == 0 ? "0" : ",0";
    return out;
}

struct BuiltRun {
    Bus bus;
    Cpu cpu;
    RunSettings settings;
    BuildRecord build;
    RunState run;
    test::FakeHosts hosts{cpu};

    explicit BuiltRun(RunSettings s) : settings(std::move(s)) {
        cpu = settings.boot.cpu;
        build = build_machine(settings, bus, cpu);
        run = RunState(settings);
    }
    std::string document() const {
        return status_document(report_inputs(bus, cpu, run, settings, build, hosts), hosts);
    }
};

// Fields every device reports as zero in a machine that has not run.
const std::string scsi_at_rest =
    R"("phase":0,"signals":0,"status_pending":false,"host_latch":0,"drive_data":0,"master_ticks":0,"event":0,)"
    R"("deadline":0,"auto_ack_deadline":0,"response_length":0,"response_index":0,"data_bytes_acked":0,)"
    R"("toc_replies":0,"provider_attached":false,"read_active":false,"load_lba":0,"load_remaining":0,)"
    R"("load_deadline":0,"current_lba":0,"read_commands":0,"read_retries":0,"command_size":0,"last_command":[]})";
const std::string cd_profiles_at_rest =
    R"("cd_timing":{"profile":"fixed"},"cd_subchannel":{"profile":"synthesized"},)"
    R"("cd_unknown":{"policy":"fault","accepted_responses":0,"invalid_responses":0,"opcodes":[],)"
    R"("last_command":[],"origin":null},)";
// CD audio idles in state 1; ADPCM's rate register resets to 15.
const std::string cd_audio_at_rest =
    R"("state":1,"stop_mode":0,"start_lba":0,"current_lba":0,"stop_lba":0,"seek_start_lba":0,"deadline":0,)"
    R"("seek_deadline":0,"sector_deadline":0,"playback_deadline":0,"sectors_played":0,"commands":0,)"
    R"("sector_fraction":0,"fader":0,"fade_start":0,"fade_duration":0},)";
const std::string adpcm_at_rest =
    R"("playing":false,"play_pending":false,"nibble":false,"end_irq":false,"half_irq":false,"control":0,)"
    R"("dma":0,"sample_rate":15,"last_nibble":0,"address":0,"read_address":0,"write_address":0,"length":0,)"
    R"("master_ticks":0,"read_deadline":0,"write_deadline":0,"dma_deadline":0,"sample_phase":0,"samples":0,)"
    R"("reads":0,"writes":0,"dma_bytes":0},)";
// The clocked controller starts with a 256-dot (HDR 31) by 240-line (VDW
// 239) display and an empty sprite table.
const std::string video_at_rest =
    R"("vdc":{"enabled":true,"status":0,"irq1":false,"selected":0,"registers":[)" + zeros(11) + ",31,0,239," +
    zeros(6) + R"(],"satb":[)" + zeros(256) +
    R"(],"vram_changes":0,"reads":0,"writes":0,"satb_pending":0,"vram_dma_pending":0},)"
    R"("raster":{"enabled":true,"master_ticks":0,"line":0,"dot":0,"hclock":0,"frames":0,"vblank_events":0,)"
    R"("rcr_events":0,"h_state":0,"v_state":0,"raster_line":0},)";
const std::string vdc_access_at_rest =
    R"("vdc_access":{"profile":"queued","pending_read":false,"pending_write":false,"delay":0,"phase":0,)"
    R"("wait_ticks":0},)";

TEST(StatusDocument, RawPayloadRunWithItsNextInstructionAcrossTheTopOfMemory) {
    RunSettings s;
    s.boot.form = BootForm::raw_payload;
    s.boot.physical_load = 0x100000;
    s.boot.payload.assign(8192, 0);
    s.boot.payload[0x1FFE] = 0xA9;  // LDA #$42 at $FFFE through MPR7 = $80
    s.boot.payload[0x1FFF] = 0x42;
    s.boot.cpu.pc = 0xFFFE;
    s.boot.cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
    s.audio.enabled = false;
    s.pads.buttons = {1, 2, 3, 4, 5};
    BuiltRun r(s);
    r.hosts.host_buttons = {0x100, 0, 0, 0, 0};
    r.hosts.effects = {25, 50};
    r.hosts.stats.sequence = 3;
    r.hosts.stats.completed_ticks = 1000;
    r.hosts.stats.epoch = 2;
    r.hosts.stats.temporal = true;
    r.hosts.stats.reason = 8;

    // PC $FFFE is bank $80 offset $1FFE (physical $101FFE = 1056766); the
    // third byte wraps to $0000 through MPR0, the I/O page at $1FE000
    // (2088960), where the view reads nothing. The payload's load raised
    // bank $80's counter once; the I/O page's was never raised.
    const std::string expected =
        "{" + vdc_access_at_rest +
        R"("desktop":{"presentation_effects":{"softness":25,"persistence":50,"sequence":3,"completed_ticks":1000,)"
        R"("epoch":2,"temporal":true,"reason":"epoch_change"}},)"
        R"("debug_memory":{"write_enabled":false,"write_requests":0,"bytes_changed":0},)"
        R"("pc":65534,"native_steps":0,"interpreter_steps":0,"irq_entries":0,"rti_steps":0,"sectors_read":0,)"
        R"("read_errors":0,"unknown_commands":0,"adpcm_dma_bytes":0,"buttons":[257,2,3,4,5],)"
        R"("cpu":{"a":0,"x":0,"y":0,"sp":255,"p":4,"clock_divisor":3,"mpr_latch":0,"irq_sampled":0,)"
        R"("irq_vector":0,"mpr":[255,248,128,129,130,131,132,128],"physical_pc":1056766,)"
        R"("instruction_bytes":[169,66,null,null,null,null,null],)"
        R"("instruction_physical":[1056766,1056767,2088960,2088961,2088962,2088963,2088964],)"
        R"("instruction_generations":[1,1,0,0,0,0,0]},)"
        R"("cd_control":{"enabled":false,"bram_seeded":false,"irq_enable":0,"irq_active":0,"ack":false,"reset":0,)"
        R"("reads":0,"writes":0},)"
        R"("scsi":{"enabled":false,)" + scsi_at_rest + "," + cd_profiles_at_rest +
        R"("cd_audio":{"enabled":false,)" + cd_audio_at_rest + R"("adpcm":{"enabled":false,)" + adpcm_at_rest +
        video_at_rest +
        R"("interrupts":{"enabled":false,"mask":0,"external":0,"timer_pending":false,"timer_counter":0,)"
        R"("timer_deadline":0}})";
    EXPECT_EQ(r.document(), expected);
}

TEST(StatusDocument, SuperSystemCardWithArcadeCardReferenceAndMemoryWrites) {
    RunSettings s;
    s.boot.form = BootForm::system_card_reset;
    s.boot.system_card_profile = SystemCardProfile::super;
    s.boot.image_path = KOV_GUEST_DIR "/run_system_card.bin";
    s.boot.tier = Tier::hybrid;
    s.machine.arcade_card = ArcadeCardModel::duo;
    s.development.port = 0;
    s.development.start_paused = true;
    s.development.reference = true;
    s.development.memory_write = true;
    BuiltRun r(s);
    r.run.reference_selected = true;
    r.run.dev_write_requests = 2;
    r.run.dev_bytes_changed = 3;
    r.hosts.host_buttons = {0, 0, 0x40, 0, 0};

    // Power-on with zero fill: A, X, Y and SP 0, P only I, MPR all 0, the
    // slow clock, PC from the reset vector: $E000. The program begins SEI,
    // CSH, LDX #$FF, TXS, LDA #$1F in ROM bank 0, whose counter the
    // image's load raised once.
    const std::string port = R"({"base":0,"offset":0,"increment":0,"control":0,"effective_address":0})";
    const std::string expected =
        R"({"execution_policy":{"schema":1,"reference_enabled":true,"selected":true,"configured_tier":"hybrid",)"
        R"("effective_policy":"interpreter","effective_native_span":0},)" +
        vdc_access_at_rest +
        R"("boot":{"mode":"system-card-reset","profile":"super","initialization":"vesk-deterministic-zero-v1",)"
        R"("vector_physical":8190,"pc":57344,"a":0,"x":0,"y":0,"sp":0,"p":4,"clock_divisor":12,"ticks":0,)"
        R"("cycles":0,"mpr":[0,0,0,0,0,0,0,0],"bram":"blank-unformatted","arcade_card":"duo"},)"
        R"("arcade_card":{"profile":"duo","ram_bytes":2097152,"shift_register":0,"shift_amount":0,)"
        R"("rotate_amount":0,"reads":0,"writes":0,"ports":[)" +
        port + "," + port + "," + port + "," + port + "]}," +
        R"("desktop":{"presentation_effects":{"softness":0,"persistence":0,"sequence":0,"completed_ticks":0,)"
        R"("epoch":0,"temporal":false,"reason":"first_frame"}},)"
        R"("debug_memory":{"write_enabled":true,"write_requests":2,"bytes_changed":3},)"
        R"("pc":57344,"native_steps":0,"interpreter_steps":0,"irq_entries":0,"rti_steps":0,"sectors_read":0,)"
        R"("read_errors":0,"unknown_commands":0,"adpcm_dma_bytes":0,"buttons":[0,0,64,0,0],)"
        R"("cpu":{"a":0,"x":0,"y":0,"sp":0,"p":4,"clock_divisor":12,"mpr_latch":0,"irq_sampled":0,)"
        R"("irq_vector":0,"mpr":[0,0,0,0,0,0,0,0],"physical_pc":0,)"
        R"("instruction_bytes":[120,212,162,255,154,169,31],"instruction_physical":[0,1,2,3,4,5,6],)"
        R"("instruction_generations":[1,1,1,1,1,1,1]},)"
        R"("cd_control":{"enabled":true,"bram_seeded":false,"irq_enable":0,"irq_active":0,"ack":false,"reset":0,)"
        R"("reads":0,"writes":0},)"
        R"("scsi":{"enabled":true,)" + scsi_at_rest + "," + cd_profiles_at_rest +
        R"("cd_audio":{"enabled":true,)" + cd_audio_at_rest + R"("adpcm":{"enabled":true,)" + adpcm_at_rest +
        // No audio device was opened: no "host" member.
        R"("audio_output":{"enabled":true,"sample_rate":44100,"channels":2,"frames":0,"psg_nonzero":0,)"
        R"("adpcm_nonzero":0,"cdda_nonzero":0,"mixed_nonzero":0,"peak":0,"pcm_hash":14695981039346656037,)"
        R"("discarded_frames":0,"wav_frames":0,"wav_truncated":false,"timing":"vesk-v1","device_open":false,)"
        R"("fast_forward_muted":false},)" +
        video_at_rest +
        R"("interrupts":{"enabled":true,"mask":0,"external":0,"timer_pending":false,"timer_counter":0,)"
        R"("timer_deadline":0}})";
    EXPECT_EQ(r.document(), expected);
}

TEST(StatusDocument, EnhancedHuCardShowsItsCartridgeAfterTheBootRecord) {
    const test::ScratchDir dir;
    const std::filesystem::path rom = dir / "populous.pce";
    {
        std::vector<char> image(0x80000, 0);
        image[0x1FFE] = 0x00;  // reset vector $E000
        image[0x1FFF] = static_cast<char>(0xE0);
        std::ofstream(rom, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    RunSettings s;
    s.boot.form = BootForm::hucard_reset;
    s.boot.hucard_profile = HuCardProfile::populous;
    s.boot.image_path = rom.string();
    BuiltRun r(s);
    const std::string doc = r.document();
    const std::string cartridge =
        R"(,"cartridge":{"profile":"populous","mapper_latch":0,"rom_bytes":524288,"ram_bytes":32768},"desktop":)";
    EXPECT_NE(doc.find(R"("cartridge_ram_bytes":32768})" + cartridge), std::string::npos) << doc;
    EXPECT_EQ(doc.find("arcade_card"), std::string::npos);
    EXPECT_EQ(doc.find("execution_policy"), std::string::npos);
}

}  // namespace
}  // namespace kov

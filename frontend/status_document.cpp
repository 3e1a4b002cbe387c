// Members in their fixed order: the optional sections first (each present
// only where its run has it), then the processor, the pads, the CD unit,
// sound and video. Addresses are raw physical addresses formed from the
// mapping registers, never folded by the memory profile's mirrors.
#include "frontend/status_document.hpp"

#include "core/opcode_table.hpp"
#include "frontend/developer_checkpoints.hpp"

namespace kov {
namespace {

// Builds one JSON text through a single JsonWriter, which status_document creates and passes by
// reference to one section writer after another. The order of calls is therefore the order of the
// members, and a section must close whatever it opens, because the next one continues at the level
// it leaves. Machine state comes in through const references, and raw_physical supplies the
// addresses for the processor section.
std::uint32_t raw_physical(const Cpu& cpu, std::uint32_t k) {
    // The sum is cut to 16 bits before it is mapped, so an instruction at the top of the address
    // space wraps: pc 0xFFFF with k = 2 is mapped as 0x0001.
    return mapped_address(cpu.mpr, static_cast<std::uint16_t>(cpu.pc + k));
}

// The three instruction arrays run over the same offsets, so entry k of each describes the same
// byte: its value, its physical address and the generation of its bank.
void write_cpu(JsonWriter& json, const Bus& bus, const Cpu& cpu) {
    json.key("cpu").begin_object().field("a", cpu.a).field("x", cpu.x).field("y", cpu.y).field("sp", cpu.sp);
    json.field("p", cpu.p).field("clock_divisor", cpu.clock_divisor).field("mpr_latch", cpu.mpr_latch);
    json.field("irq_sampled", cpu.irq_sampled).field("irq_vector", cpu.irq_vector);
    json.key("mpr").begin_array();
    for (const auto m : cpu.mpr) json.number(m);
    json.end_array().field("physical_pc", raw_physical(cpu, 0));
    // As many bytes as the longest instruction, whatever this one's length;
    // each one on its own, so an unreadable bank nulls only its own bytes.
    json.key("instruction_bytes").begin_array();
    for (std::uint32_t k = 0; k < longest_instruction; ++k) {
        const std::uint32_t value = bus.peek(raw_physical(cpu, k));
        // Bit 8 of the peeked value marks a readable byte and the low eight bits hold it: 0x1A9 is
        // written as 169, while 0x0A9 gives null.
        if ((value & 0x100u) != 0) json.number(value & 0xFFu);
        else json.null();
    }
    json.end_array().key("instruction_physical").begin_array();
    for (std::uint32_t k = 0; k < longest_instruction; ++k) json.number(raw_physical(cpu, k));
    json.end_array().key("instruction_generations").begin_array();
    // The bank is worked out for each byte, since neighbouring logical addresses can map to
    // different physical banks.
    for (std::uint32_t k = 0; k < longest_instruction; ++k) json.number(bus.bank_generation[bank_of(raw_physical(cpu, k))]);
    json.end_array().end_object();
}

// Two objects come from one CdControl. Several members of the scsi object, such as
// data_bytes_acked, toc_replies and read_commands, are read from the control unit and not from its
// Scsi part, so look at the prefix before moving a field.
void write_cd(JsonWriter& json, const ReportInputs& in) {
    const CdControl& cd = in.bus.cd_control;
    json.key("cd_control").begin_object().field_bool("enabled", cd.enabled);
    json.field_bool("bram_seeded", in.build.bram_seeded).field("irq_enable", cd.irq_enable);
    json.field("irq_active", cd.irq_active).field_bool("ack", cd.ack).field("reset", cd.reset);
    json.field("reads", cd.reads).field("writes", cd.writes).end_object();

    const Scsi& s = cd.scsi;
    json.key("scsi").begin_object().field_bool("enabled", s.enabled).field("phase", s.phase);
    json.field("signals", s.signals).field_bool("status_pending", s.status_pending);
    json.field("host_latch", s.host_latch).field("drive_data", s.drive_data);
    json.field("master_ticks", s.master_ticks).field("event", s.event).field("deadline", s.deadline);
    json.field("auto_ack_deadline", s.auto_ack_deadline).field("response_length", s.response_length);
    json.field("response_index", s.response_index).field("data_bytes_acked", cd.data_bytes_acked);
    json.field("toc_replies", cd.toc_replies).field_bool("provider_attached", cd.provider != nullptr);
    json.field_bool("read_active", s.read_active).field("load_lba", s.load_lba);
    json.field("load_remaining", s.load_remaining).field("load_deadline", s.load_deadline);
    json.field("current_lba", s.current_lba).field("read_commands", cd.read_commands);
    json.field("read_retries", cd.read_retries).field("command_size", s.command_size);
    json.key("last_command").begin_array();
    // Bounded by both the recorded size and the array's capacity, so a size beyond the array
    // cannot read past it; a size of 0 leaves an empty array.
    for (std::uint32_t i = 0; i < s.last_command_size && i < s.last_command.size(); ++i) json.number(s.last_command[i]);
    json.end_array().end_object();
}

// The vdc and raster objects are two views of the same Vdc record, while the interrupts come from
// their own record on the bus.
void write_video_and_interrupts(JsonWriter& json, const Bus& bus) {
    const Vdc& v = bus.vdc;
    json.key("vdc").begin_object().field_bool("enabled", v.enabled).field("status", v.status);
    json.field_bool("irq1", v.irq1).field("selected", v.selected).key("registers").begin_array();
    for (const auto r : v.registers) json.number(r);
    json.end_array().key("satb").begin_array();
    for (const auto word : v.satb) json.number(word);
    json.end_array().field("vram_changes", v.vram_changes).field("reads", v.reads).field("writes", v.writes);
    json.field("satb_pending", v.satb_pending).field("vram_dma_pending", v.vram_dma_pending).end_object();

    json.key("raster").begin_object().field_bool("enabled", v.raster_enabled).field("master_ticks", v.master_ticks);
    json.field("line", v.line).field("dot", v.dot).field("hclock", v.hclock).field("frames", v.frames);
    json.field("vblank_events", v.vblank_events).field("rcr_events", v.rcr_events).field("h_state", v.h_state);
    json.field("v_state", v.v_state).field("raster_line", v.raster_line).end_object();

    const Interrupts& i = bus.interrupts;
    json.key("interrupts").begin_object().field_bool("enabled", i.enabled).field("mask", i.mask);
    json.field("external", i.external).field_bool("timer_pending", i.timer_pending);
    json.field("timer_counter", i.timer_counter).field("timer_deadline", i.timer_deadline).end_object();
}

}  // namespace

// Opens the outermost object, lets each section add its members to it, and closes it before the
// text is taken. Sections without a condition here are called on every run.
std::string status_document(const ReportInputs& in, const LoopHosts& hosts) {
    const Bus& bus = in.bus;
    const Cpu& cpu = in.cpu;
    const RunState& run = in.run;
    JsonWriter json;
    json.begin_object();
    write_title_adapter(json, run);
    if (in.settings.development.reference) {
        json.key("execution_policy").raw(execution_policy_section(in.settings, run));
    }
    // The pointer is tested before the identity is read, so inspection without a checkpoint leaves
    // the member out.
    if (in.settings.development.checkpoint_inspect && run.checkpoint != nullptr) {
        json.field_text("checkpoint_identity", run.checkpoint->identity);
    }
    // Depends on the directory setting alone; run.checkpoint is not tested here.
    if (in.settings.checkpoint.directory) json.key("checkpoint").raw(checkpoint_section(run, cpu, in.settings));
    write_vdc_access(json, bus, cpu);
    if (in.settings.boot.form != BootForm::raw_payload) json.key("boot").raw(boot_record(in.settings, in.build));
    write_cartridge(json, in);
    write_arcade_card(json, bus);
    // The object is opened and closed around the call, so what it writes nests under desktop and
    // not at the top level.
    json.key("desktop").begin_object();
    write_presentation_effects(json, in.desktop, in.effects);
    json.end_object();

    json.key("debug_memory").begin_object().field_bool("write_enabled", in.settings.development.memory_write);
    json.field("write_requests", run.dev_write_requests).field("bytes_changed", run.dev_bytes_changed);
    json.end_object();
    // This pc is the logical address; physical_pc in the cpu object is the same place after
    // mapping.
    json.field("pc", cpu.pc).field("native_steps", cpu.native_steps).field("interpreter_steps", cpu.interpreter_steps);
    json.field("irq_entries", cpu.irq_entries).field("rti_steps", cpu.rti_steps);
    const CdControl& cd = bus.cd_control;
    json.field("sectors_read", cd.sectors_read).field("read_errors", cd.read_errors);
    json.field("unknown_commands", cd.accepted_responses).field("adpcm_dma_bytes", bus.adpcm.dma_bytes);
    // The pads as the next merge would set them; the machine's own pads
    // change only when the run loop merges.
    json.key("buttons").begin_array();
    // Five entries are written whatever is connected, so the index in the array is the slot
    // number.
    for (std::uint32_t slot = 0; slot < 5; ++slot) json.number(merged_pad_mask(run, hosts, slot));
    json.end_array();
    write_cpu(json, bus, cpu);
    write_cd(json, in);
    write_cd_sense(json, bus);
    write_cd_profile_sections(json, bus);
    write_audio_sections(json, in);
    write_video_and_interrupts(json, bus);
    json.end_object();
    return json.text();
}

}  // namespace kov

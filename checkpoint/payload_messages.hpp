// Every refusal of the machine payload codec, spelled once. The core rules
// raise kov::Fault; the sound and CD rules raise checkpoint::ArchiveError,
// except where a rule borrows a device's own kov::Fault text.
#pragma once

namespace kov::checkpoint::message {

// Header and framing.
inline constexpr const char* payload_too_large = "checkpoint exceeds 64 MiB limit";
// Each constant points at a string literal, which lives for the whole program, so an exception may
// carry the pointer without copying the text. Tell refusals apart by text, since equal literals
// need not share an address.
inline constexpr const char* unsupported_schema = "unsupported checkpoint core schema";
// Input left over after the last field is refused rather than ignored, so a payload has to be
// consumed exactly to its end.
inline constexpr const char* trailing_bytes = "checkpoint has trailing bytes";
inline constexpr const char* invalid_enumeration = "checkpoint invalid profile enumeration";

// Processor and memory profiles.
inline constexpr const char* missing_memory = "checkpoint missing memory backing";
inline constexpr const char* invalid_cpu_speed = "checkpoint invalid CPU speed";
// While a batch runs, irq_sampled is either 0 or requests masked by irq_bits, and a nonzero value
// makes BatchBus::retire enter an interrupt when the controller is enabled. A bad saved value
// would therefore act at the next retire.
inline constexpr const char* invalid_sampled_irq = "checkpoint invalid sampled IRQ state";
inline constexpr const char* invalid_bank_kind = "checkpoint invalid bank kind";
inline constexpr const char* invalid_memory_profile = "checkpoint invalid memory profile";
inline constexpr const char* powered_missing_system_card = "checkpoint powered missing System Card";
inline constexpr const char* powered_missing_hucard = "checkpoint powered missing HuCard";
inline constexpr const char* incompatible_profiles = "checkpoint incompatible memory profiles";
inline constexpr const char* invalid_bank_aliases = "checkpoint invalid HuCard bank aliases";
inline constexpr const char* invalid_sf2_mapper = "checkpoint invalid SF2 mapper";
inline constexpr const char* sf2_fixed_rom_mismatch = "checkpoint SF2 fixed ROM mismatch";
// The SF2 mapper latch copies ROM into a bank instead of moving a pointer, so the latch and the
// bytes in the window are two records of one choice and can disagree.
inline constexpr const char* sf2_window_mismatch = "checkpoint SF2 window mismatch";
inline constexpr const char* invalid_absent_hucard = "checkpoint invalid absent HuCard";
inline constexpr const char* unexpected_mapper_rom = "checkpoint unexpected mapper ROM";
// An attached card takes banks 40-43 from the System Card's ROM, so the card's presence and the
// memory layout have to fit each other.
inline constexpr const char* invalid_arcade_profile = "checkpoint invalid Arcade Card profile";
// ArcadeCard::shifter_in_range is the matching test. Register writes keep four bits of each
// amount, so a stored 0x10 is a value no write could have left.
inline constexpr const char* invalid_arcade_shifter = "checkpoint invalid Arcade Card shifter";
// ArcadeCardPort::in_range is the matching test. It looks at base and control only, because offset
// and increment can use all 16 bits of their fields: base 0x1000000 or control 0x80 fails, while
// offset 0xFFFF is fine.
inline constexpr const char* invalid_arcade_port = "checkpoint invalid Arcade Card port";

// Video.
inline constexpr const char* invalid_vdc = "checkpoint invalid VDC state";
inline constexpr const char* invalid_vdc_pending = "checkpoint invalid VDC pending access";
inline constexpr const char* inconsistent_vdc_busy = "checkpoint inconsistent VDC busy latch";
inline constexpr const char* invalid_fetch_clocks = "checkpoint invalid VDC fetch clocks";
inline constexpr const char* invalid_sprite_row = "checkpoint invalid sprite row";
inline constexpr const char* invalid_raster_phase = "checkpoint invalid raster phase";
inline constexpr const char* invalid_raster_countdown = "checkpoint invalid raster countdown";
// BatchBus::catch_up_due advances the raster by cpu.ticks minus the VDC's master_ticks and faults
// if the raster is ahead, so a restored pair of clocks has to be in order before the machine runs
// on.
inline constexpr const char* raster_clock_mismatch = "checkpoint CPU/raster clock mismatch";
inline constexpr const char* invalid_horizontal_timing = "checkpoint invalid horizontal timing";
inline constexpr const char* invalid_vertical_timing = "checkpoint invalid vertical timing";
inline constexpr const char* incomplete_video_profile = "checkpoint incomplete video profile";
inline constexpr const char* invalid_frame_geometry = "checkpoint invalid video frame geometry";
inline constexpr const char* invalid_video_latches = "checkpoint invalid video latch state";
inline constexpr const char* invalid_vce = "checkpoint invalid VCE state";

// Joypad, timer and interrupts, device clocks.
inline constexpr const char* invalid_joypad_port = "checkpoint invalid joypad selected port";
inline constexpr const char* invalid_joypad = "checkpoint invalid joypad state";
inline constexpr const char* invalid_interrupts = "checkpoint invalid interrupt state";
inline constexpr const char* timer_clock_mismatch = "checkpoint CPU/timer clock mismatch";
inline constexpr const char* invalid_timer_deadline = "checkpoint invalid timer deadline";
// This is a contradiction between two fields, the running state and the deadline, and is kept
// apart from a deadline that is wrong in itself.
inline constexpr const char* stopped_timer_deadline = "checkpoint stopped timer has deadline";
// The sound side may lag the processor inside a batch, because BatchBus::catch_up_due leaves it
// for later. The device clocks can be expected to agree only after a full catch-up.
inline constexpr const char* pcm_clock_mismatch = "checkpoint CPU/PCM clock mismatch";
inline constexpr const char* adpcm_clock_mismatch = "checkpoint CPU/ADPCM clock mismatch";
inline constexpr const char* cd_clock_mismatch = "checkpoint CPU/CD clock mismatch";
// The text names one direction only, a sample clock ahead of the processor; the next one speaks of
// a mismatch in general.
inline constexpr const char* cd_sample_clock_ahead = "checkpoint CD sample clock exceeds CPU clock";
inline constexpr const char* cd_sample_clock_mismatch = "checkpoint CPU/CD source sample clock mismatch";

// Comparison with the live machine.
inline constexpr const char* memory_configuration = "checkpoint memory configuration mismatch";
// This group blames the pairing of checkpoint and machine, not the payload's form: the same bytes
// may suit a machine set up differently.
inline constexpr const char* device_configuration = "checkpoint device configuration mismatch";
inline constexpr const char* input_configuration = "checkpoint input configuration mismatch";
inline constexpr const char* controller_type = "checkpoint controller type mismatch";
inline constexpr const char* mapper_rom_mismatch = "checkpoint immutable mapper ROM mismatch";
inline constexpr const char* rom_mismatch = "checkpoint immutable ROM mismatch";
inline constexpr const char* audio_cd_configuration = "checkpoint audio/CD configuration mismatch";

// Sound and CD state (checkpoint::ArchiveError).
inline constexpr const char* invalid_unknown_policy = "invalid checkpoint CD unknown-command policy";
// Word order varies from here on: some texts start with "invalid" or "unsupported" instead of
// "checkpoint", so matching on a leading "checkpoint" misses them.
inline constexpr const char* invalid_timing_profile = "invalid checkpoint CD timing profile";
inline constexpr const char* invalid_subchannel_profile = "invalid checkpoint CD subchannel profile";
// This one speaks of a failed binding to an audio source, whereas the next describes the binding
// itself as invalid.
inline constexpr const char* stale_source = "checkpoint cannot bind a stale or foreign CD audio source";
inline constexpr const char* invalid_source_binding = "invalid checkpoint CD audio source binding";
inline constexpr const char* provider_configuration = "checkpoint CD provider configuration mismatch";
inline constexpr const char* unsupported_presentation = "unsupported checkpoint audio presentation profile";
inline constexpr const char* pcm_ring_bounds = "checkpoint PCM ring exceeds bounds";
inline constexpr const char* psg_bounds = "checkpoint PSG state exceeds bounds";
inline constexpr const char* psg_channel_bounds = "checkpoint PSG channel exceeds bounds";
inline constexpr const char* psg_waveform_bounds = "checkpoint PSG waveform exceeds bounds";
inline constexpr const char* adpcm_bounds = "checkpoint ADPCM state exceeds bounds";
// Despite the name, an event due exactly now is covered too, since it is not in the future either.
// With the next text it bounds the event from both sides.
inline constexpr const char* adpcm_event_past = "checkpoint ADPCM event is not in the future";
inline constexpr const char* adpcm_event_far = "checkpoint ADPCM event is too far in the future";
inline constexpr const char* captured_q_invalid = "checkpoint captured Q state or media configuration is invalid";
inline constexpr const char* transport_bounds = "checkpoint CD transport state exceeds bounds";
// Event and deadline are separate pieces of state that have to agree, so either can be well formed
// alone and the pair still be refused.
inline constexpr const char* cd_event_deadline = "checkpoint CD event/deadline mismatch";
inline constexpr const char* cd_load_deadline = "checkpoint CD load/deadline mismatch";
inline constexpr const char* cd_event_past = "checkpoint CD event is not in the future";
inline constexpr const char* cd_audio_bounds = "checkpoint CD audio state exceeds bounds";
inline constexpr const char* cd_audio_event_past = "checkpoint CD audio event is not in the future";
inline constexpr const char* cd_audio_deadlines = "checkpoint CD audio deadlines disagree";
inline constexpr const char* cursor_bounds = "checkpoint CD audio cursor exceeds bounds";
inline constexpr const char* cursor_unobserved = "checkpoint CD audio cursor disagrees with the drive";
inline constexpr const char* provider_toc = "checkpoint CD provider/TOC mismatch";
// Not to be confused with pcm_ring_bounds, whose text is about the ring alone.
inline constexpr const char* pcm_bounds = "checkpoint PCM state exceeds bounds";
inline constexpr const char* unsupported_audio_timing = "unsupported checkpoint audio timing";
inline constexpr const char* invalid_psg_filter = "invalid checkpoint PSG filter state";
inline constexpr const char* invalid_adpcm_filter = "invalid checkpoint ADPCM filter state";
inline constexpr const char* resampler_phase = "checkpoint resampler phase exceeds bounds";
inline constexpr const char* processing_bounds = "checkpoint audio processing state exceeds bounds";
// The passthrough, FIR and filtered paths have a text each, so the message alone tells which
// path's counters failed to agree.
inline constexpr const char* passthrough_counters = "checkpoint passthrough resampler counters disagree";
inline constexpr const char* fir_counters = "checkpoint FIR resampler counters disagree";
inline constexpr const char* filtered_counters = "checkpoint filtered output counters disagree";
// This clock mismatch is listed with the ArchiveError texts, while the PCM, ADPCM and CD ones
// stand in the device clock group above. A handler for clock mismatches has to allow for both
// exception types.
inline constexpr const char* psg_clock_mismatch = "checkpoint CPU/PSG clock mismatch";

// The audio output's own refusal, a kov::Fault, reused for a decoded profile.
inline constexpr const char* unsupported_profile_or_rate = "unsupported audio profile or output rate";

}  // namespace kov::checkpoint::message

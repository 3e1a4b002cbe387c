// Both forms re-verify twice: once right after the read, and once just before
// the document goes out, so that what is printed describes the file that is
// still there under the program that is still there. The diagnostic exports
// between the two; a change caught by the second check therefore leaves the
// export in place and prints nothing.
#include "frontend/offline_checkpoint_forms.hpp"

#include "cd/image_digest.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "core/memory_map.hpp"
#include "frontend/json_writer.hpp"
#include "platform/fault.hpp"
#include "platform/standard_output.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

// Both forms throw this one. The four messages after it come in pairs, one for the report and one
// for the diagnostic, so the text of a failure tells which form stopped and at which stage.
constexpr const char* retired_work = "diagnostic startup retired guest work";
constexpr const char* report_changed = "checkpoint report source/package changed during inspection";
constexpr const char* diagnostic_changed = "checkpoint diagnostic source/package changed during export";
constexpr const char* report_unpublished = "cannot publish checkpoint inspection metadata";
constexpr const char* diagnostic_unpublished = "cannot publish checkpoint BRAM diagnostic metadata";

// Looks at the step counters of this run's own processor record, not at those stored in the
// checkpoint. A single step of either kind stops the form before the checkpoint is opened, which
// is what lets the documents state "executed" false and zero steps as plain constants.
void require_no_retired_work(const Cpu& cpu) {
    if (cpu.native_steps != 0 || cpu.interpreter_steps != 0) throw Fault(retired_work);
}

// The identity first: a changed program or input makes the file digest
// meaningless to compare.
void reverify(const OfflineCheckpointForm& form, const std::filesystem::path& path, const std::string& sha256,
              const char* message) {
    // Goes through the replaceable service, so the value is computed afresh at each call, while
    // context.identity is the fixed value that the document prints.
    if (form.identity_now() != form.context.identity) throw Fault(message);
    // Hashes the whole file again and compares it with the digest taken when the record was read,
    // so a file replaced under the same name is caught even if its size is unchanged.
    if (image_sha256(utf8_from_path(path)) != sha256) throw Fault(message);
}

void reverify_report_source(const OfflineCheckpointForm& form, const std::filesystem::path& path,
                            const std::string& sha256) {
    reverify(form, path, sha256, report_changed);
}

void reverify_diagnostic_source(const OfflineCheckpointForm& form, const std::filesystem::path& path,
                                const std::string& sha256) {
    reverify(form, path, sha256, diagnostic_changed);
}

// The line break is added here, outside the JSON text. A false from publish becomes a Fault, so a
// normal return means the document was delivered.
void print_document(const OfflineCheckpointForm& form, const std::string& document, const char* message) {
    if (!form.publish(document + '\n')) throw Fault(message);
}

// Writes one key with an array of numbers into the object that is currently open. N and T are
// deduced from the argument, so arrays of different lengths and element types share this code.
template <std::size_t N, class T>
void numbers(JsonWriter& json, std::string_view name, const std::array<T, N>& values) {
    json.key(name).begin_array();
    for (const T value : values) json.number(value);
    json.end_array();
}

// The caller must have an object open, since this adds a "cpu" member and closes only what it
// opened. The values are the checkpoint's, so the step counters here may be nonzero although the
// document's top level states 0 for this run.
void write_cpu(JsonWriter& json, const Cpu& c) {
    json.key("cpu").begin_object().field("a", c.a).field("x", c.x).field("y", c.y).field("sp", c.sp);
    json.field("p", c.p).field("pc", c.pc);
    numbers(json, "mpr", c.mpr);
    json.field("mpr_latch", c.mpr_latch).field("ticks", c.ticks).field("cycles", c.cycles);
    json.field("native_steps", c.native_steps).field("interpreter_steps", c.interpreter_steps);
    json.field("guard_misses", c.guard_misses).field("vdc_wait_ticks", c.vdc_wait_ticks);
    json.field("native_block_steps", c.native_block_steps).field("interpreter_block_steps", c.interpreter_block_steps);
    json.field("block_bytes", c.block_bytes).field("clock_divisor", c.clock_divisor);
    json.field("irq_sampled", c.irq_sampled).field("irq_vector", c.irq_vector);
    json.field("irq_entries", c.irq_entries).field("rti_steps", c.rti_steps).end_object();
}

// Leaves out the adapter part of the host state, which the inspection document writes under its
// own "adapter" key.
void write_host(JsonWriter& json, const CheckpointHostState& h) {
    json.key("host").begin_object();
    numbers(json, "scripted", h.scripted);
    numbers(json, "remote", h.remote);
    json.field("input_applied", h.input_applied).field("memory_requests", h.memory_requests);
    json.field("memory_changes", h.memory_changes).field("source_wav_frames", h.source_wav_frames);
    json.field("next_poll", h.next_poll).end_object();
}

}  // namespace

// The form keeps references to all four arguments, and identity_now also refers to the caller's
// context rather than a copy. All of them must therefore outlive the form and any copy of it. Both
// services are plain members and can be replaced after construction.
OfflineCheckpointForm::OfflineCheckpointForm(const Bus& bus, const Cpu& cpu, const RunSettings& settings,
                                             const CheckpointContext& context)
    : bus(bus),
      cpu(cpu),
      settings(settings),
      context(context),
      identity_now([&context] { return compute_host_identity(context.recipe); }),
      publish(write_standard_output) {}

void OfflineCheckpointForm::report() const {
    // Dereferenced without a test: the caller may enter this form only when the report settings
    // are present.
    const CheckpointSettings::OfflineReport& asked = *settings.checkpoint.report;
    require_no_retired_work(cpu);
    const std::filesystem::path path = checkpoint_path(context.directory, asked.basename);
    const CheckpointInspection record = inspect_checkpoint_state(path, context.identity, asked.sha256, bus, nullptr);
    // Sets the recorded processor, host and pad state against this run's input events and buttons.
    // It comes before the document is built, so a throw from here prints nothing.
    check_input_cursor(record.cpu, record.host, record.joypad_enabled, record.pressed, settings.input_events,
                       settings.pads.buttons);
    reverify_report_source(*this, path, record.sha256);
    const std::string document = checkpoint_inspection_json(record, context.identity);
    // Repeated because building the document takes time after the first check; nothing but the
    // printing follows it.
    reverify_report_source(*this, path, record.sha256);
    print_document(*this, document, report_unpublished);
}

void OfflineCheckpointForm::bram_diagnostic() const {
    // As in the report, the caller must have made sure that these settings are present.
    const CheckpointSettings::OfflineBramExport& asked = *settings.checkpoint.bram_export;
    require_no_retired_work(cpu);
    const std::filesystem::path path = checkpoint_path(context.directory, asked.basename);
    const CheckpointBramDiagnostic record = inspect_checkpoint_bram(path, context.identity, asked.sha256, bus);
    reverify_diagnostic_source(*this, path, record.sha256);
    // Built before the export, so a failure while composing the document leaves no export file
    // behind.
    const std::string document = checkpoint_bram_diagnostic_json(record, context.identity);
    export_bram_new(path_from_utf8(asked.output_path), record.bram);
    reverify_diagnostic_source(*this, path, record.sha256);
    // A failed write to standard output also ends in a Fault, but by then the export exists and is
    // not removed.
    print_document(*this, document, diagnostic_unpublished);
}

std::string checkpoint_inspection_json(const CheckpointInspection& r, const std::string& identity) {
    JsonWriter json;
    json.begin_object().field("schema", 1).field_text("format", "kov-checkpoint-inspection-1");
    json.field("runtime_abi", checkpoint_file::runtime_abi);
    // The schema number is derived from whether the host state carries an adapter.
    json.field("checkpoint_schema",
               r.host.adapter ? checkpoint_file::schema_with_adapter : checkpoint_file::schema_plain);
    // These flags and the two zero step counts describe this offline run, not the checkpoint. They
    // are literals, so a change that makes the form run or restore something must change them too.
    json.field_bool("diagnostic_only", true).field_bool("executed", false).field_bool("restored", false);
    json.field_bool("network_started", false).field_bool("presentation_started", false);
    json.field("native_steps", 0).field("interpreter_steps", 0);
    json.field_text("checkpoint_identity", identity).field_text("checkpoint_sha256", r.sha256);
    json.field_text("core_sha256", r.payload_sha256).field_text("host_sha256", r.host_sha256);
    json.field_text("tier_neutral_core_sha256", r.tier_neutral_sha256);
    write_cpu(json, r.cpu);
    write_host(json, r.host);
    json.field("frame", r.frame).field("raster_frames", r.raster_frames);
    json.field("pending_pcm_frames", r.pending_pcm_frames);
    json.key("guest_input").begin_object().field_bool("enabled", r.joypad_enabled);
    numbers(json, "pressed", r.pressed);
    json.end_object().key("adapter");
    // The key "adapter" is already written, so each branch must supply exactly one value. The
    // object needs both the state and its digest, otherwise the value is null. Of the state itself
    // only the digest and the byte count are printed.
    if (r.host.adapter && r.adapter_state_sha256) {
        json.begin_object().field_text("binding_sha256", r.host.adapter->binding);
        json.field_text("state_sha256", *r.adapter_state_sha256);
        json.field("state_bytes", r.host.adapter->state.size()).end_object();
    } else {
        json.null();
    }
    json.end_object();
    return json.text();
}

// Carries the digest of the backup RAM but not its bytes, which go to the export file alone.
std::string checkpoint_bram_diagnostic_json(const CheckpointBramDiagnostic& r, const std::string& identity) {
    JsonWriter json;
    json.begin_object().field("schema", 1).field_text("format", "kov-checkpoint-bram-diagnostic-1");
    json.field_bool("diagnostic_only", true).field_bool("executed", false).field_bool("restored", false);
    json.field("native_steps", 0).field("interpreter_steps", 0);
    json.field_bool("network_started", false).field_bool("presentation_started", false);
    // The bytes are copied out without being interpreted, so the document makes no claim about the
    // saves in them.
    json.field_bool("game_save_validated", false);
    json.field_text("checkpoint_identity", identity).field_text("checkpoint_sha256", r.sha256);
    json.field_text("core_sha256", r.payload_sha256).field_text("bram_sha256", r.bram_sha256);
    // Both numbers are the memory map's constants, not values of the record.
    json.field("bytes", bram_bytes).field("physical_address", bram_base);
    // The counters in this object are those of the checkpoint, in contrast to the zeros above. The
    // two closing calls at its end finish this object and then the document.
    json.key("source_state").begin_object().field("ticks", r.cpu.ticks).field("frame", r.frame);
    json.field("raster_frames", r.raster_frames).field("native_steps", r.cpu.native_steps);
    json.field("interpreter_steps", r.cpu.interpreter_steps).field("pending_pcm_frames", r.pending_pcm_frames);
    json.field("source_wav_frames", r.host.source_wav_frames).end_object().end_object();
    return json.text();
}

}  // namespace kov

// Each callback checks what concerns the machine before it changes anything,
// so a refused request leaves the run as it was. Memory is read through the
// side-effect-free view and stored into RAM from outside the guest, folding
// the memory profile's mirrors, with the change counters of every bank that
// shows a changed byte raised as a guest store raises them.
#include "frontend/dev_bindings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "core/opcode_table.hpp"
#include "frontend/developer_checkpoints.hpp"
#include "frontend/json_writer.hpp"
#include "frontend/run_report.hpp"
#include "frontend/status_document.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

// A request inside the server's bounds never meets a second refusal from
// the tracker or the capture behind the callbacks.
static_assert(dev_disc_origin_max_bytes == DiscOrigin::max_query_bytes);
static_assert(dev_capture_max_page == CodeCapture::max_source_page);
static_assert(dev_capture_max_offset == CodeCapture::legacy_limit);

// The seed's seven register bytes, then the mapping registers.
constexpr std::size_t seed_mpr_offset = 7;
static_assert(cpu_seed_bytes == seed_mpr_offset + std::tuple_size_v<decltype(Cpu::mpr)>);

std::vector<std::uint8_t> cpu_seed(const Cpu& cpu) {
    std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(cpu.pc & 0xFF), static_cast<std::uint8_t>(cpu.pc >> 8),
                                      cpu.a, cpu.x, cpu.y, cpu.sp, cpu.p};
    seed.insert(seed.end(), cpu.mpr.begin(), cpu.mpr.end());
    return seed;
}

bool range_outside_memory(std::uint32_t address, std::uint64_t length) {
    return address >= physical_bytes || length > physical_bytes - address;
}

// The mode's word for a number the desktop stores; anything it would draw
// as square is named so.
std::string_view mode_word(std::uint32_t mode) {
    return mode < display_mode_words.size() ? display_mode_words[mode] : word_of(DisplayMode::square);
}

}  // namespace

DevBindings::DevBindings(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts,
                         const BuildRecord& build)
    : bus_(bus), cpu_(cpu), settings_(settings), run_(run), hosts_(hosts), build_(build) {}

DevSnapshot DevBindings::snapshot() {
    const VideoOutput& out = bus_.vdc.video_output;
    DevSnapshot s;
    s.frame = out.frames;
    s.ticks = cpu_.ticks;
    s.frame_ticks = out.completed_ticks;
    s.local_paused = run_.desktop_paused;
    s.reference = run_.reference_selected;

    // Offered in every run.
    s.status = [this] { return status(); };
    s.input_changed = [this] { detail::joypad_merge(bus_, run_, hosts_); };
    s.location = [this] { return dev_location(cpu_); };
    s.capture_summary = [this] { return capture_summary(); };
    s.bus_trace_summary = [this] { return bus_trace_section(run_.trace); };
    s.screenshot = [this](bool present) { return screenshot(present); };
    s.resize_window = [this](std::uint32_t width, std::uint32_t height) { resize_window(width, height); };
    s.display = [this](const DevDisplayRequest& request) { return display(request); };
    s.read_memory = [this](std::uint32_t address, std::uint32_t length) { return read_memory(address, length); };

    // Offered only where the options ask for the feature.
    const DevelopmentSettings& dev = settings_.development;
    if (dev.reference) s.begin_reference = [this] { begin_reference(); };
    if (dev.reference && dev.memory_write) {
        s.write_cpu = [this](const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& expected) {
            write_cpu(data, expected);
        };
    }
    if (dev.memory_write) {
        s.write_memory = [this](std::uint32_t address, const std::vector<std::uint8_t>& data,
                                const std::vector<std::uint8_t>& expected) { write_memory(address, data, expected); };
    }
    if (run_.disc_origin != nullptr) {
        s.disc_origin = [this](std::uint32_t address, std::uint32_t length) { return disc_origin(address, length); };
    }
    if (run_.checkpoint != nullptr) {
        s.save_checkpoint = [this](const std::string& name) {
            return DeveloperCheckpoints{bus_, cpu_, settings_, run_, hosts_, *run_.checkpoint}.save(name);
        };
        s.load_checkpoint = [this](const std::string& name) {
            return DeveloperCheckpoints{bus_, cpu_, settings_, run_, hosts_, *run_.checkpoint}.load(name);
        };
    }
    if (run_.capture != nullptr) {
        s.capture_sources = [this](std::uint64_t token, std::uint32_t offset, std::uint32_t limit) {
            return capture_sources(token, offset, limit);
        };
    }
    return s;
}

std::string DevBindings::status() const {
    return status_document(report_inputs(bus_, cpu_, run_, settings_, build_, hosts_), hosts_);
}

void DevBindings::begin_reference() {
    if (run_.reference_selected) return;
    if (run_.execution_begun || run_.capture_started) {
        throw Fault("reference selection requires a fresh window before first dispatch or capture");
    }
    if (run_.capture != nullptr) {
        run_.capture->set_execution_policy(true, execution_policy(settings_.boot.tier),
                                           static_cast<std::uint32_t>(settings_.native_span));
    }
    run_.reference_selected = true;
}

void DevBindings::write_cpu(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& expected) {
    const std::vector<std::uint8_t> seed = cpu_seed(cpu_);
    if (data.size() != cpu_seed_bytes || expected != seed) throw Fault("CPU seed compare-and-set mismatch");
    cpu_.pc = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    cpu_.a = data[2];
    cpu_.x = data[3];
    cpu_.y = data[4];
    cpu_.sp = data[5];
    cpu_.p = data[6];
    std::copy(data.begin() + seed_mpr_offset, data.end(), cpu_.mpr.begin());
    // Register tags describe the processor as it was: a new seed starts the
    // tracker's epoch afresh, even when nothing changed.
    if (run_.disc_origin != nullptr) run_.disc_origin->reset();
    if (data != seed) ++run_.presentation_epoch;
}

std::string DevBindings::capture_window() const {
    const VideoOutput& out = bus_.vdc.video_output;
    JsonWriter json;
    json.begin_object().field("requested_start_frame", settings_.capture.start_frame.value_or(0));
    json.field_bool("started", run_.capture_started).field("current_frame", out.frames);
    json.field("current_ticks", cpu_.ticks).field("current_native_steps", cpu_.native_steps);
    json.field("current_interpreter_steps", cpu_.interpreter_steps);
    if (run_.capture_started) {
        json.field("actual_start_frame", run_.capture_start_frames);
        json.field("actual_start_ticks", run_.capture_start_ticks);
        json.field("native_steps_before", run_.capture_start_native_steps);
        json.field("interpreter_steps_before", run_.capture_start_interpreter_steps);
    }
    json.end_object();
    return json.text();
}

std::string DevBindings::capture_summary() const {
    if (run_.capture == nullptr) {
        JsonWriter json;
        json.begin_object().field("schema", 1).field("runtime_abi", runtime_abi).field_bool("enabled", false);
        return json.end_object().text();
    }
    std::string text = run_.capture->summary_json();
    text.pop_back();  // the closing brace; the window member goes before it
    return text + ",\"window\":" + capture_window() + "}";
}

std::string DevBindings::capture_sources(std::uint64_t token, std::uint32_t offset, std::uint32_t limit) const {
    std::string text = run_.capture->sources_json(token, offset, limit);
    text.pop_back();
    return text + ",\"window\":" + capture_window() + "}";
}

std::string DevBindings::disc_origin(std::uint32_t address, std::uint32_t length) const {
    return run_.disc_origin->json(address, length);
}

VideoFrame DevBindings::screenshot(bool present) const {
    const VideoOutput& out = bus_.vdc.video_output;
    // Before the first frame the window shows nothing of the guest either.
    if (out.frames == 0) throw Fault("no completed video frame to capture");
    if (present) return hosts_.readback();
    return out.front;
}

void DevBindings::resize_window(std::uint32_t width, std::uint32_t height) { hosts_.resize_window(width, height); }

std::string DevBindings::display(const DevDisplayRequest& request) {
    if (request.action == "cancel") {
        hosts_.cancel_display();
    } else if (request.action == "preview") {
        DesktopSettings settings;
        settings.width = request.width;
        settings.height = request.height;
        settings.fullscreen = request.fullscreen != 0;
        const auto mode = std::find(display_mode_words.begin(), display_mode_words.end(), request.mode);
        settings.mode = mode == display_mode_words.end()
                            ? static_cast<std::uint32_t>(DisplayMode::integer)
                            : static_cast<std::uint32_t>(mode - display_mode_words.begin());
        settings.filter = static_cast<std::uint32_t>(request.filter == word_of(DisplayFilter::linear)
                                                         ? DisplayFilter::linear
                                                         : DisplayFilter::nearest);
        hosts_.preview_display(settings, request.timeout_ms);
    } else if (request.action == "confirm") {
        hosts_.confirm_display();
    }
    const DesktopSettings now = hosts_.display_settings();
    JsonWriter json;
    json.begin_object().field_bool("pending", hosts_.display_change_pending());
    json.field("width", now.width).field("height", now.height).field_bool("fullscreen", now.fullscreen);
    json.field_text("mode", mode_word(now.mode));
    json.field_text("filter", word_of(now.filter == static_cast<std::uint32_t>(DisplayFilter::linear)
                                          ? DisplayFilter::linear
                                          : DisplayFilter::nearest));
    json.end_object();
    return json.text();
}

std::vector<std::uint8_t> DevBindings::read_memory(std::uint32_t address, std::uint32_t length) const {
    if (length < 1 || length > dev_memory_block_max_bytes || range_outside_memory(address, length)) {
        throw Fault("debug memory range out of bounds");
    }
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        // The view answers only for RAM and ROM: I/O, backup RAM, unmapped
        // banks and the Arcade Card windows have no byte it could give
        // without touching a device.
        const std::uint32_t value = bus_.peek(address + i);
        if ((value & 0x100u) == 0) throw Fault("debug memory reads require RAM or ROM; MMIO/BRAM/unmapped rejected");
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

void DevBindings::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& data,
                               const std::vector<std::uint8_t>& expected) {
    if (data.empty() || data.size() > dev_memory_max_bytes || expected.size() != data.size() ||
        range_outside_memory(address, data.size())) {
        throw Fault("debug memory range out of bounds");
    }
    // Every check before the first write. A changed byte raises the change
    // counter of each bank that shows its storage: the four work-RAM banks
    // when they mirror one another, the eight populous banks that show the
    // same 8 KiB of cartridge RAM, else the bank itself; none may overflow.
    std::array<std::uint64_t, bank_count> delta{};
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint32_t physical = address + static_cast<std::uint32_t>(i);
        const std::uint8_t bank = bank_of(physical);
        if (!bus_.plain_ram(bank)) {
            throw Fault("debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected");
        }
        const std::uint32_t storage = bus_.storage_index(physical, BankKind::ram);
        if (bus_.memory[storage] != expected[i]) throw Fault("debug memory expected bytes mismatch");
        if (bus_.memory[storage] == data[i]) continue;
        ++changed;
        bus_.for_each_bank_showing(storage, bank, [&delta](std::uint32_t shown) { ++delta[shown]; });
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (run_.dev_write_requests == max || run_.dev_bytes_changed > max - changed) {
        throw Fault("debug memory counter overflow");
    }
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        if (bus_.bank_generation[bank] > max - delta[bank]) throw Fault("debug memory generation overflow");
    }

    // Stored as a guest store would be, raising the counters counted above.
    for (std::size_t i = 0; i < data.size(); ++i) bus_.store_ram(address + static_cast<std::uint32_t>(i), data[i]);
    // Tags of what was overwritten no longer say where the bytes came from.
    if (run_.disc_origin != nullptr) run_.disc_origin->invalidate(address, data.size());
    ++run_.dev_write_requests;
    run_.dev_bytes_changed += changed;
    if (changed != 0) ++run_.presentation_epoch;
}

}  // namespace kov

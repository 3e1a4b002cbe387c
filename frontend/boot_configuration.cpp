// Positional arguments and the raw payload file.

#include "frontend/boot_configuration.hpp"

#include <optional>

#include "core/memory_map.hpp"
#include "frontend/comma_list.hpp"
#include "frontend/number.hpp"
#include "platform/fault.hpp"
#include "platform/input_file.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

namespace {

// Turns the positional texts into checked values and, for a raw payload, loads the mapping
// registers and the file's bytes. read_boot_configuration() converts the numbers, checks their
// ranges and the tier, and only then calls parse_mapping_registers() and read_payload(). A bad
// limit, tier or register list is therefore reported before the input file is opened.
std::vector<std::uint8_t> read_payload(const std::string& image_path, std::uint64_t load) {
    std::optional<InputFile> file = InputFile::open(path_from_utf8(image_path));
    if (!file) {
        throw Fault("cannot open input");
    }
    const std::uint64_t size = file->size();
    // load is below the address-space size here, so the subtraction holds.
    if (size == 0 || size > std::uint64_t{physical_bytes} - load) {
        throw Fault("input exceeds physical address space");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
    // Getting fewer bytes than size() announced is an error, so a partly filled payload is never
    // returned.
    if (file->read(bytes.data(), bytes.size()) != bytes.size()) {
        throw Fault("short input read");
    }
    return bytes;
}

}  // namespace

std::array<std::uint8_t, 8> parse_mapping_registers(std::string_view text) {
    constexpr const char* message = "MPR must have eight bytes";
    // Counted before any piece is converted, so a ninth piece is refused with
    // this message even when it is not a number.
    const auto pieces = detail::split_commas(text);
    std::array<std::uint8_t, 8> mpr{};
    // A single final comma adds no piece, so eight values followed by a comma still pass.
    if (pieces.size() != mpr.size()) {
        throw Fault(message);
    }
    for (std::size_t i = 0; i < mpr.size(); ++i) {
        const std::uint64_t value = number(pieces[i]);
        // Checked at full width, because the cast below would turn 256 into 0.
        if (value > 0xFF) {
            throw Fault(message);
        }
        mpr[i] = static_cast<std::uint8_t>(value);
    }
    return mpr;
}

BootConfiguration read_boot_configuration(const CommandLine& line) {
    BootConfiguration boot;
    boot.form = line.form;
    boot.image_path = line.image_path;
    boot.system_card_profile = line.system_card_profile;
    boot.hucard_profile = line.hucard_profile;
    boot.mpr_text = line.mpr_text;

    const bool raw = line.form == BootForm::raw_payload;
    // Kept in 64 bits until the range check, so that 65536 is refused and does not wrap to 0 in
    // the 16-bit register.
    std::uint64_t pc = 0;
    if (raw) {
        boot.physical_load = number(line.load_text);
        pc = number(line.pc_text);
    }
    boot.max_steps = number(line.max_steps_text);
    boot.max_ticks = number(line.max_ticks_text);
    // The reset forms leave the load address and pc at 0, so for them only the step limit can fail
    // here.
    if (boot.max_steps == 0 || boot.max_steps > max_steps_limit ||
        boot.physical_load >= std::uint64_t{physical_bytes} || pc >= logical_address_space_bytes) {
        throw Fault("load/PC/step limit out of range");
    }
    const auto tier = word_value<Tier>(line.tier_text);
    if (!tier) {
        throw Fault("tier must be native or hybrid");
    }
    boot.tier = *tier;
    if (raw) {
        boot.cpu.pc = static_cast<std::uint16_t>(pc);
        boot.cpu.mpr = parse_mapping_registers(line.mpr_text);
        // The range check above has already bounded the load address, which read_payload() needs
        // for its size test.
        boot.payload = read_payload(line.image_path, boot.physical_load);
    }
    return boot;
}

}  // namespace kov

// The handler's view of one matched event: reads through the RAM address
// rule, and staging with the bounds of one transaction.
#include "diagnostics/title_adapter_context.hpp"

#include <algorithm>

#include "core/bus.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace detail {

std::uint32_t title_ram_address(const Bus& bus, std::uint32_t physical) {
    // Bank FF is the I/O page, F7 the backup RAM, whose bytes outlive the
    // run; neither is ordinary RAM whatever kind it has.
    const std::uint8_t bank = bank_of(physical);
    if (physical > 0x1FDFFF || bank == bram_bank || !bus.plain_ram(bank)) {
        throw Fault("title adapter requires ordinary volatile RAM");
    }
    const std::uint32_t folded = bus.storage_index(physical, BankKind::ram);
    const std::uint8_t folded_bank = bank_of(folded);
    if (folded_bank == bram_bank || !bus.plain_ram(folded_bank)) {
        throw Fault("title adapter RAM backing is invalid");
    }
    return folded;
}

}  // namespace detail

namespace {

// Where the side-effect-free view reads every byte a declared event takes as
// its instruction, under the machine's current profile: an edit there would
// rewrite the code an event is recognised by.
std::vector<std::uint32_t> declared_source_storage(const Bus& bus, const TitleAdapterSpec& spec) {
    std::vector<std::uint32_t> storage;
    for (const TitleEventSpec& event : spec.events) {
        for (std::size_t j = 0; j < event.source.size(); ++j) {
            const auto logical = static_cast<std::uint16_t>(event.pc + j);
            const std::uint32_t physical = mapped_address(event.mpr, logical);
            if (bus.peek(physical) == 0) continue;  // no byte there
            storage.push_back(bus.storage_index(physical, bus.bank_kind()[bank_of(physical)]));
        }
    }
    std::sort(storage.begin(), storage.end());
    return storage;
}

}  // namespace

void TitleAdapterContext::Impl::register_edit(char name, std::uint8_t expected, std::uint8_t replacement) {
    for (const RegisterEdit& edit : register_edits) {
        if (edit.name == name) throw Fault("title adapter duplicate register edit");
    }
    register_edits.push_back({name, expected, replacement});
}

std::int64_t TitleAdapterContext::setting(std::string_view name) const {
    const std::vector<TitleSettingSpec>& specs = impl_->runtime.spec().settings;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].name == name) return impl_->settings[i];
    }
    throw Fault("unknown title adapter setting");
}

std::uint8_t TitleAdapterContext::read_ram(std::uint32_t physical) const {
    return impl_->bus.memory[detail::title_ram_address(impl_->bus, physical)];
}

std::uint16_t TitleAdapterContext::read_ram_u16(std::uint32_t physical) const {
    if (physical > physical_bytes - 2) throw Fault("title adapter RAM extent overflow");
    const std::uint8_t low = read_ram(physical);
    return static_cast<std::uint16_t>(low | (read_ram(physical + 1) << 8));
}

void TitleAdapterContext::write_ram(std::uint32_t physical, std::span<const std::uint8_t> expected,
                                    std::span<const std::uint8_t> replacement) {
    const std::size_t n = expected.size();
    if (n == 0 || replacement.size() != n || physical >= physical_bytes || n > max_ram_edits ||
        physical + n > physical_bytes || impl_->ram_edits.size() + n > max_ram_edits) {
        throw Fault("title adapter RAM edit exceeds bounded transaction");
    }
    if (!impl_->source_storage_ready) {
        impl_->source_storage = declared_source_storage(impl_->bus, impl_->runtime.spec());
        impl_->source_storage_ready = true;
    }
    std::vector<Impl::RamEdit> edits;
    edits.reserve(n);
    // Storage already claimed, sorted: two addresses that a mirror folds
    // together are one byte and may carry only one expectation.
    std::vector<std::uint32_t> claimed;
    claimed.reserve(impl_->ram_edits.size() + n);
    for (const Impl::RamEdit& edit : impl_->ram_edits) claimed.push_back(edit.resolved);
    std::sort(claimed.begin(), claimed.end());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t requested = physical + i;
        const std::uint32_t resolved = detail::title_ram_address(impl_->bus, requested);
        const auto at = std::lower_bound(claimed.begin(), claimed.end(), resolved);
        if (at != claimed.end() && *at == resolved) throw Fault("title adapter RAM edits overlap");
        claimed.insert(at, resolved);
        if (std::binary_search(impl_->source_storage.begin(), impl_->source_storage.end(), resolved)) {
            throw Fault("title adapter cannot edit a declared source site");
        }
        edits.push_back({requested, resolved, expected[i], replacement[i]});
    }
    impl_->ram_edits.insert(impl_->ram_edits.end(), edits.begin(), edits.end());
}

void TitleAdapterContext::write_ram_u8(std::uint32_t physical, std::uint8_t expected, std::uint8_t value) {
    const std::uint8_t e[1] = {expected};
    const std::uint8_t v[1] = {value};
    write_ram(physical, e, v);
}

void TitleAdapterContext::write_ram_u16(std::uint32_t physical, std::uint16_t expected, std::uint16_t value) {
    const std::uint8_t e[2] = {static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8)};
    const std::uint8_t v[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    write_ram(physical, e, v);
}

}  // namespace kov

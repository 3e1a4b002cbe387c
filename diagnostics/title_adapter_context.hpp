// What a title adapter's handler sees and may do while it handles one matched
// event: read the site, the processor, its settings, guest RAM and its state,
// and stage edits of RAM, A, X, Y, P and the state. Nothing staged touches the
// machine here; the runtime checks and applies all of it, or none, once the
// handler has returned.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "diagnostics/title_adapter_spec.hpp"

namespace kov {

class Bus;
class TitleAdapterRuntime;

namespace detail {

// The byte of ordinary RAM a physical address denotes, as its storage address
// (mirrors folded). Throws kov::Fault for anything else: the I/O page, backup
// RAM, ROM, unmapped banks and the Arcade Card's port windows.
std::uint32_t title_ram_address(const Bus& bus, std::uint32_t physical);

}  // namespace detail

class TitleAdapterContext {
public:
    // At most this many RAM bytes staged in one transaction.
    static constexpr std::uint32_t max_ram_edits = 4096;

    struct Impl {
        struct RamEdit {
            std::uint32_t requested = 0;  // the address the handler passed
            std::uint32_t resolved = 0;   // its storage
            std::uint8_t expected = 0;
            std::uint8_t replacement = 0;
        };
        struct RegisterEdit {
            char name = 'a';  // 'a', 'x', 'y' or 'p'
            std::uint8_t expected = 0;
            std::uint8_t replacement = 0;
        };

        const TitleAdapterRuntime& runtime;
        const std::vector<std::int64_t>& settings;
        const TitleEventSpec& event;
        TitleSourceSite site;
        TitleCpuState before;
        TitleCpuState after;
        const Bus& bus;
        std::uint64_t frame = 0;
        std::vector<std::uint8_t> state;
        std::vector<RamEdit> ram_edits{};
        std::vector<RegisterEdit> register_edits{};
        // The storage of every byte any declared event reads as its
        // instruction, sorted; gathered at the first RAM edit.
        std::vector<std::uint32_t> source_storage{};
        bool source_storage_ready = false;

        void register_edit(char name, std::uint8_t expected, std::uint8_t replacement);
    };

    explicit TitleAdapterContext(Impl& impl) : impl_(&impl) {}

    const TitleEventSpec& event() const { return impl_->event; }
    const TitleSourceSite& source() const { return impl_->site; }
    const TitleCpuState& before() const { return impl_->before; }
    // After the instruction, before any staged edit.
    const TitleCpuState& after() const { return impl_->after; }
    std::uint64_t ticks() const { return impl_->after.ticks; }
    std::uint64_t frame() const { return impl_->frame; }
    std::int64_t setting(std::string_view name) const;

    // The machine as the instruction left it: staged edits are not visible.
    std::uint8_t read_ram(std::uint32_t physical) const;
    std::uint16_t read_ram_u16(std::uint32_t physical) const;

    // The handler's copy of its state; it replaces the runtime's state only
    // when the transaction commits.
    std::span<std::uint8_t> state() { return impl_->state; }

    // Each stages all of its bytes or, when it throws, none.
    void write_ram(std::uint32_t physical, std::span<const std::uint8_t> expected,
                   std::span<const std::uint8_t> replacement);
    void write_ram_u8(std::uint32_t physical, std::uint8_t expected, std::uint8_t value);
    void write_ram_u16(std::uint32_t physical, std::uint16_t expected, std::uint16_t value);
    void set_a(std::uint8_t expected, std::uint8_t value) { impl_->register_edit('a', expected, value); }
    void set_x(std::uint8_t expected, std::uint8_t value) { impl_->register_edit('x', expected, value); }
    void set_y(std::uint8_t expected, std::uint8_t value) { impl_->register_edit('y', expected, value); }
    void set_p(std::uint8_t expected, std::uint8_t value) { impl_->register_edit('p', expected, value); }

private:
    Impl* impl_;
};

}  // namespace kov

// Disc origin: for bytes of guest RAM, the byte of CD-ROM data their value
// came from. A byte read from the CD data port during a sector transfer
// carries its disc offset through A, X and Y, stores, the stack and block
// transfers, and loses it as soon as the value may have changed. The machine
// reaches the tracker through the per-thread slot of core/observers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/cpu.hpp"
#include "core/observers.hpp"

namespace kov {

class Bus;

class DiscOrigin final : public detail::DiscOriginHooks {
public:
    struct Tag {
        // Sector number * 2048 + byte index, in the disc's 2048-byte sectors.
        std::uint64_t disc_offset = 0;
        // The value the byte had when it was tagged: a tag whose byte has
        // since changed by a path the tracker did not see is not reported.
        std::uint8_t value = 0;

        bool operator==(const Tag&) const = default;
    };

    DiscOrigin();
    ~DiscOrigin() override;
    DiscOrigin(const DiscOrigin&) = delete;
    DiscOrigin& operator=(const DiscOrigin&) = delete;

    // Binds the tracker to this machine on the calling thread, then resets
    // it; refused while the thread holds another tracker.
    void attach(Bus& bus, Cpu& cpu);
    // Forgets every tag and count and starts a new epoch; stays attached.
    void reset();
    // Forgets the tags of a physical range (and the register tags): memory
    // there was written from outside the guest.
    void invalidate(std::uint32_t physical, std::uint64_t length) override;
    // {"schema":1,"epoch":..,"address":..,"length":..,"reads":..,"writes":..,
    //  "offsets":[..]} for 1..max_query_bytes bytes of the physical space.
    std::string json(std::uint32_t physical, std::uint32_t length) const;
    static constexpr std::uint32_t max_query_bytes = 256;
    std::optional<Tag> tag(std::uint32_t physical) const;

    // Data hooks, called by the bus.
    void read(std::uint32_t physical, std::uint8_t value, std::optional<std::uint64_t> disc_offset) override;
    void write(std::uint32_t physical, std::uint8_t value) override;

    // ---- Read access for tests ----
    std::uint64_t epoch() const { return epoch_; }
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }
    // A, X, Y.
    const std::array<std::optional<Tag>, 3>& register_tags() const { return registers_; }

private:
    void step_opened() override;
    void step_finished(Exit exit) override;
    void step_abandoned() override;

    bool tracked_ram(std::uint32_t physical) const;
    std::uint32_t key(std::uint32_t physical) const;
    void record_step_counts();
    void drop_registers() { registers_ = {}; }
    void drop_changed(std::array<std::optional<Tag>, 3>& tags) const;

    const Bus* bus_ = nullptr;
    const Cpu* cpu_ = nullptr;
    std::unordered_map<std::uint32_t, Tag> tags_;
    std::array<std::optional<Tag>, 3> registers_{};
    std::array<std::optional<Tag>, 3> entry_registers_{};
    std::optional<Tag> last_read_;
    std::uint16_t step_opcode_ = 256;  // 256: the opcode could not be read
    std::uint16_t step_pc_ = 0;
    std::uint64_t step_irq_entries_ = 0;
    std::uint64_t seen_native_steps_ = 0;
    std::uint64_t seen_interpreter_steps_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t writes_ = 0;
};

}  // namespace kov

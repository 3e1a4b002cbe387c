// One interpreted step on the bus itself. With nothing attached on the
// thread, which is every ordinary run, the step makes the hooks' test once
// and then runs without them, rather than testing at each access.
#include "core/interpreter.hpp"

#include "core/bus.hpp"
#include "core/interpreter_body.hpp"
#include "core/observers.hpp"
#include "core/unobserved_bus.hpp"

namespace kov {

Exit interpret_unobserved_step(Bus& bus, Cpu& cpu, std::uint64_t budget) {
    UnobservedBus unobserved(bus);
    return detail::interpret_on(unobserved, cpu, budget);
}

Exit interpret_step(Bus& bus, Cpu& cpu, std::uint64_t budget) {
    if (detail::any_observer()) [[unlikely]] return detail::interpret_observed(bus, cpu, budget);
    return interpret_unobserved_step(bus, cpu, budget);
}

}  // namespace kov

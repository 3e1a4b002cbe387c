// Build-time helper of the tests: runs one assembled guest program in the
// raw-payload test machine with the interrupt controller attached, under the
// interpreter, with a code capture around every step, and writes the capture
// file that the tests' fixture module is translated from.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/step.hpp"
#include "diagnostics/code_capture.hpp"
#include "tests/core/support/guest_machine.hpp"

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[3]) != "legacy" && std::string(argv[3]) != "extended")) {
        std::fprintf(stderr, "usage: kov_capture_guest PROGRAM.bin CAPTURE legacy|extended\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        kov::test::GuestMachine machine;
        machine.load_image(image);
        machine.bus.enable_interrupts();
        const auto profile =
            std::string(argv[3]) == "legacy" ? kov::CodeCapture::Profile::legacy : kov::CodeCapture::Profile::extended;
        kov::CodeCapture capture(argv[2], 65536, profile);
        kov::Exit result = kov::Exit::executed;
        for (int i = 0; i < 10'000'000 && result == kov::Exit::executed; ++i) {
            const kov::CodeCapture::Pending pending = capture.before(machine.bus, machine.cpu);
            result = kov::step(machine.bus, machine.cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter);
            capture.after(pending, machine.cpu);
        }
        capture.finish();
        if (result != kov::Exit::unsupported_instruction) {
            throw std::runtime_error(std::string(argv[1]) + " did not reach its end: " + kov::exit_name(result));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kov_capture_guest: %s\n", error.what());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}

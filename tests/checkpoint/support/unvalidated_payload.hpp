// Payloads of machines the validation refuses, for the tests that show it
// does: the machine written by the payload's own field codec, in the order
// encode_checkpoint writes it, without the rules that run before every
// encode. A machine that passes them gives encode_checkpoint's bytes.
#pragma once

#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov::test {

std::vector<unsigned char> encode_unvalidated(const Bus& bus, const Cpu& cpu);

}  // namespace kov::test

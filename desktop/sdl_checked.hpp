// Turns a failed SDL call into a kov::Fault naming the step that failed,
// followed by SDL's own error text.
#pragma once

namespace kov::detail {

// Throws kov::Fault(step + ": " + SDL's error text) when ok is false.
void checked(bool ok, const char* step);

}  // namespace kov::detail

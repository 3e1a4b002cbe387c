// Shared helpers of the fuzz targets: a scratch directory per fuzzing
// process, file writing, and the judgement of how a reader ended. A finding
// is reported on standard error and ends the process with abort(), which
// libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kov::fuzz {

// Prints "finding: " and the text, then aborts.
[[noreturn]] void finding(const std::string& text);

// Aborts with the text unless `condition` holds.
inline void require(bool condition, const char* text) {
    if (!condition) finding(text);
}

// A directory of this process, made on first use and removed at exit.
const std::filesystem::path& scratch();

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Every entry under `directory`, recursively: its name relative to the
// directory, its type, and for a file its size and last-write time. Two
// equal listings mean nothing was created, removed or rewritten.
std::set<std::string> listing(const std::filesystem::path& directory);

// The bytes as text, for readers that take text.
std::string_view text_of(std::span<const std::uint8_t> bytes);

// With KOV_FUZZ_TRACE set in the environment, prints each refusal's text:
// run a target with -runs=0 over a corpus to see why each input is refused.
void trace_refusal(const char* text);
// The same for any line a target has to say about an input.
void trace(const std::string& text);
// Whether KOV_FUZZ_TRACE is set: a line that costs something to make is
// made only then.
bool tracing();

// The texts a refusal may carry; none listed means any text but the empty.
struct Refusal {
    std::set<std::string> messages;

    bool known(const std::string& text) const;
};

// Runs `call`. Returns true when it returned, false when it threw an
// exception of exactly the type `Allowed` (a subclass is not enough:
// kov::SectorReadError is a kov::Fault but must not leave a constructor)
// whose text the refusal knows; anything else is a finding.
template <class Allowed>
bool accepted(const std::function<void()>& call, const Refusal& refusal = {}) {
    try {
        call();
        return true;
    } catch (const Allowed& error) {
        if (typeid(error) != typeid(Allowed)) {
            finding(std::string("refusal of type ") + typeid(error).name() + " instead of " + typeid(Allowed).name() +
                    ": " + error.what());
        }
        if (!refusal.known(error.what())) finding(std::string("refusal with an unknown message: ") + error.what());
        trace_refusal(error.what());
        return false;
    } catch (const std::exception& error) {
        finding(std::string("exception of type ") + typeid(error).name() + ": " + error.what());
    } catch (...) {
        finding("an exception that is not a std::exception");
    }
}

}  // namespace kov::fuzz

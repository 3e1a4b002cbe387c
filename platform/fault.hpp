// The exception of the machine and of most of the program, raised with one
// fixed message (a disc reader's SectorReadError is one too). One that
// reaches the run loop ends the run as a "bus_fault" stop, with its report.
// Failures that are no fault of the running machine have types of their
// own, which end the program with status 2 and no report if nothing catches
// them on the way: checkpoint::ArchiveError from the checkpoint archive and
// codecs; DevServerError from the development server's listener and
// instruction probe; std::runtime_error from the WAV writer, the BRAM export
// and the audio host's SDL calls; std::invalid_argument, std::length_error
// and std::overflow_error from the sound generator, the ADPCM presentation
// filter, the resampler and the audio host; and the standard library's
// std::invalid_argument and std::out_of_range from the command line's
// number rule.
#pragma once

#include <stdexcept>
#include <string>

namespace kov {

class Fault : public std::runtime_error {
public:
    explicit Fault(const char* message) : std::runtime_error(message) {}
    explicit Fault(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kov

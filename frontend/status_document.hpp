// The development status document: the live machine between instructions as
// one JSON object, the "host" of every "status" answer. It shares the run
// report's section writers and reads instruction bytes only through the
// side-effect-free view, so taking it changes nothing.
#pragma once

#include <string>

#include "frontend/run_report.hpp"

namespace kov {

std::string status_document(const ReportInputs& in, const LoopHosts& hosts);

}  // namespace kov

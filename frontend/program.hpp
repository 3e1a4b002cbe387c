// The whole program after its arguments are read: the command line, start-up
// validation, the run and its report, with every failure turned into its
// message on standard error and exit_status::error.
#pragma once

#include <string>
#include <vector>

namespace kov {

// `arguments` holds every argument, the program path first. Returns the exit
// status (exit_status::success, run_failed, or error for every refusal,
// error or usage).
int run_program(const std::vector<std::string>& arguments);

}  // namespace kov

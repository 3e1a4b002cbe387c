// The program's outermost order: the title-adapter runtime, created during
// validation, outlives everything else of the run and goes last, just before
// a failure's message is written.
#include "frontend/program.hpp"

#include <exception>
#include <iostream>
#include <optional>

#include "diagnostics/title_adapter_runtime.hpp"
#include "frontend/command_line.hpp"
#include "frontend/exit_status.hpp"
#include "frontend/run_start.hpp"
#include "frontend/startup_validation.hpp"

namespace kov {

int run_program(const std::vector<std::string>& arguments) {
    std::optional<TitleAdapterRuntime> title_runtime;
    try {
        const std::optional<CommandLine> line = parse_command_line(arguments);
        if (!line) {
            std::cerr << usage_text() << std::flush;
            return exit_status::error;
        }
        RunSettings settings = validate_startup(*line, title_runtime);
        const int status = execute_run(std::move(settings), *title_runtime);
        title_runtime.reset();
        return status;
    } catch (const std::exception& failure) {
        // Everything else is already released.
        title_runtime.reset();
        std::cerr << failure.what() << '\n' << std::flush;
        return exit_status::error;
    }
}

}  // namespace kov

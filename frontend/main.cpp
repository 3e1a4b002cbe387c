// kov-headless: validates the command line, builds the machine, runs it and
// prints the run report. Status 0 success, 3 a reported failure, 2 every
// refusal, error or usage.
#include <exception>
#include <iostream>
#include <optional>

#include "diagnostics/title_adapter_runtime.hpp"
#include "frontend/command_line.hpp"
#include "frontend/run_start.hpp"
#include "frontend/startup_validation.hpp"
#include "platform/command_line.hpp"

int main(int argc, char** argv) {
    std::optional<kov::TitleAdapterRuntime> title_runtime;
    try {
        const std::vector<std::string> arguments = kov::command_line_arguments(argc, argv);
        const std::optional<kov::CommandLine> line = kov::parse_command_line(arguments);
        if (!line) {
            std::cerr << kov::usage_text() << std::flush;
            return 2;
        }
        const int status = kov::execute_run(kov::validate_startup(*line, title_runtime));
        title_runtime.reset();
        return status;
    } catch (const std::exception& failure) {
        // Everything else is already released; the title-adapter runtime
        // goes last, before the message.
        title_runtime.reset();
        std::cerr << failure.what() << '\n' << std::flush;
        return 2;
    }
}

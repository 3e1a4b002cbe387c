// kov-headless: validates the command line, builds the machine, runs it and
// prints the run report. Status 0 success, 3 a reported failure, 2 every
// refusal, error or usage.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "frontend/program.hpp"
#include "platform/command_line.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    kov::set_up_process();
    std::vector<std::string> arguments;
    try {
        arguments = kov::command_line_arguments(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n' << std::flush;
        return 2;
    }
    return kov::run_program(arguments);
}

// POSIX form: write(2) on descriptor 1 with SIGPIPE ignored for the length of
// the write, so a reader that closed its end gives EPIPE instead of a kill.
#include "platform/standard_output.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kov {
namespace {

class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        saved_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
    }
    ~IgnoredBrokenPipe() {
        if (saved_) ::sigaction(SIGPIPE, &previous_, nullptr);
    }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    struct sigaction previous_ {};
    bool saved_ = false;
};

}  // namespace

bool write_standard_output(std::string_view text) {
    const IgnoredBrokenPipe guard;
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace kov

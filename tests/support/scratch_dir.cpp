// The directory is created with create_directory, which fails when the name
// exists, so a name taken by another process (or planted there) is passed
// over rather than shared.
#include "tests/support/scratch_dir.hpp"

#include <atomic>
#include <random>
#include <system_error>

namespace kov::test {

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path candidate =
            base / ("kov-test-" + std::to_string(random()) + "-" + std::to_string(random()) + "-" +
                    std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kov::test

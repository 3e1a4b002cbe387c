// A fresh directory for one test's files under the system's temporary
// directory, with a name no other test or run can guess or share, removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace kov::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Canonical, so that tests comparing resolved paths see it as it is.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace kov::test

// A shared library loaded at run time from an explicit path, and the lookup
// of its entry points by name. The library stays loaded as long as the
// object lives.
#pragma once

#include <filesystem>

namespace kov {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Binds every symbol at load time and keeps them out of the global
    // namespace; an empty object when the library cannot be loaded.
    static DynamicLibrary open(const std::filesystem::path& path);

    explicit operator bool() const { return handle_ != nullptr; }

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace kov

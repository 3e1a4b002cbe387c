// The host identity: the module list beside the executable, and a digest
// that follows what the files hold and the options as typed, never where the
// files are or from where they are named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include "checkpoint/archive.hpp"
#include "checkpoint/host_identity.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs an action from another working directory and comes back.
template <class Action>
auto from_directory(const fs::path& directory, Action action) {
    const fs::path before = fs::current_path();
    fs::current_path(directory);
    auto result = action();
    fs::current_path(before);
    return result;
}

class HostIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "bin");
        write_text(dir_ / "bin" / "kov-headless", "program bytes");
        fs::create_directory(dir_ / "media");
        write_text(dir_ / "media" / "card.pce", "hucard bytes");
        write_text(dir_ / "media" / "script.txt", "KOV_INPUT 1\n");
        recipe_.context = std::string(64, 'c');
        recipe_.modules = host_modules(dir_ / "bin" / "kov-headless");
        recipe_.inputs[HostIdentityRecipe::hucard_rom] = (dir_ / "media" / "card.pce").string();
        recipe_.inputs[HostIdentityRecipe::input_script] = (dir_ / "media" / "script.txt").string();
        recipe_.boot_record = R"({"mode":"hucard-reset"})";
        recipe_.execution_mode = "hybrid";
    }

    std::string identity() const { return compute_host_identity(recipe_); }

    test::ScratchDir dir_;
    HostIdentityRecipe recipe_;
};

// The digest of a recipe with no module and no input, worked out by a short
// script that lays out the archive by hand:
//   s = lambda t: struct.pack('<I', len(t)) + t.encode()
//   sha256(s("kov-host-checkpoint-identity-v1") + s("c"*64) + b"\0"*8
//          + s('{"mode":"snapshot"}') + struct.pack('<QQ', 0x100000, 0xE000) + s("native")
//          + s("255,248,128,129,130,131,132,0") + b"\0"*17 + b"\1"
//          + struct.pack('<I', 44100) + s("continuous"))
TEST(HostIdentityRecipe, DigestOfAHandLaidRecipe) {
    HostIdentityRecipe r;
    r.context = std::string(64, 'c');
    r.boot_record = R"({"mode":"snapshot"})";
    r.physical_load = 0x100000;
    r.pc = 0xE000;
    r.execution_mode = "native";
    r.mpr_text = "255,248,128,129,130,131,132,0";
    EXPECT_EQ(compute_host_identity(r), "3c018583bb444c67f701c630d336a18e64ad4ad7a638e7bf5bd6a4a0234f9663");
}

TEST_F(HostIdentity, ModulesAreTheExecutableAndTheSharedLibrariesBesideIt) {
    const fs::path bin = dir_ / "bin";
    EXPECT_EQ(host_modules(bin / "kov-headless"), (std::vector<fs::path>{bin / "kov-headless"}));
    write_text(bin / "libz.so", "z");
    write_text(bin / "liba.so", "a");
    write_text(bin / "libc.SO", "upper case is not a library here");
    write_text(bin / "libd.so.1", "versioned names are not loaded from here");
    fs::create_directory(bin / "dir.so");
    fs::create_symlink(bin / "liba.so", bin / "linked.so");
    fs::create_symlink(bin / "missing", bin / "dangling.so");
    EXPECT_EQ(host_modules(bin / "kov-headless"),
              (std::vector<fs::path>{bin / "kov-headless", bin / "liba.so", bin / "libz.so", bin / "linked.so"}));
    // Named through a link, the executable is its canonical file.
    fs::create_symlink(bin / "kov-headless", dir_ / "program-link");
    EXPECT_EQ(host_modules(dir_ / "program-link").front(), bin / "kov-headless");
}

// The recipe keeps the list taken at start-up; every computation lists the
// directory again, so a library that appears during the run is seen.
TEST_F(HostIdentity, ALibraryAddedBesideTheExecutableChangesIt) {
    const std::string plain = identity();
    EXPECT_EQ(plain.size(), 64u);
    EXPECT_EQ(identity(), plain);

    write_text(dir_ / "bin" / "x.SO", "not a module");
    EXPECT_EQ(identity(), plain);

    write_text(dir_ / "bin" / "x.so", "one");
    const std::string with_library = identity();
    EXPECT_NE(with_library, plain);
    // A run started with it computes the same identity.
    recipe_.modules = host_modules(dir_ / "bin" / "kov-headless");
    EXPECT_EQ(identity(), with_library);
    write_text(dir_ / "bin" / "x.so", "two");
    EXPECT_NE(identity(), with_library);

    // The same files in another directory are the same host.
    fs::create_directory(dir_ / "copy");
    fs::copy_file(dir_ / "bin" / "kov-headless", dir_ / "copy" / "kov-headless");
    fs::copy_file(dir_ / "bin" / "x.so", dir_ / "copy" / "x.so");
    recipe_.modules = host_modules(dir_ / "copy" / "kov-headless");
    EXPECT_EQ(identity(), compute_host_identity([&] {
                  HostIdentityRecipe r = recipe_;
                  r.modules = host_modules(dir_ / "bin" / "kov-headless");
                  return r;
              }()));
}

TEST_F(HostIdentity, InputsCountByContentNotByPath) {
    const std::string absolute = identity();
    HostIdentityRecipe relative = recipe_;
    relative.inputs[HostIdentityRecipe::hucard_rom] = "card.pce";
    relative.inputs[HostIdentityRecipe::input_script] = "../media/script.txt";
    EXPECT_EQ(from_directory(dir_ / "media", [&] { return compute_host_identity(relative); }), absolute);
    EXPECT_EQ(from_directory(dir_ / "bin", [&] { return compute_host_identity(recipe_); }), absolute);

    // Changing an input's contents after start-up changes every later
    // computation, which is how a save or load notices it.
    write_text(dir_ / "media" / "script.txt", "KOV_INPUT 1\n0 1\n");
    EXPECT_NE(identity(), absolute);
}

TEST_F(HostIdentity, OptionsCountAsTyped) {
    const std::string plain = identity();
    const auto with = [&](auto change) {
        HostIdentityRecipe r = recipe_;
        change(r);
        return compute_host_identity(r);
    };
    constexpr std::size_t joypad = 9;
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.options[joypad] = "2"; }), plain);
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.options[joypad] = "6"; }),
              with([](HostIdentityRecipe& r) { r.options[joypad] = "2"; }));
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.reference = true; }), plain);
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.context = std::string(64, 'd'); }), plain);
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.mpr_text = "255,248,0,0,0,0,0,0"; }), plain);
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.adapter_binding = std::string(64, 'e'); }), plain);
    EXPECT_NE(with([](HostIdentityRecipe& r) { r.execution_mode = "native"; }), plain);
}

// The files are read again at every save and load; one that can no longer be
// read is named, and one that is gone says that the host has changed, never a
// disc's wording.
TEST_F(HostIdentity, AFileThatCannotBeReadAfterStartUpIsNamed) {
    const fs::path bin = dir_ / "bin";
    write_text(bin / "liba.so", "a");
    struct Row {
        const char* what;
        fs::path file;
        std::function<void(const fs::path&)> spoil;
        std::string message;  // before ": " and the file
    };
    const auto remove = [](const fs::path& file) { fs::remove(file); };
    const auto make_directory = [](const fs::path& file) {
        fs::remove(file);
        fs::create_directory(file);
    };
    const Row rows[] = {
        {"library removed", bin / "liba.so", remove,
         "checkpoint host identity changed because a file beside the executable vanished"},
        {"library now a directory", bin / "liba.so", make_directory,
         "checkpoint host file is not a readable regular file"},
        {"executable removed", bin / "kov-headless", remove,
         "checkpoint host identity changed because the executable vanished"},
        {"input removed", dir_ / "media" / "script.txt", remove,
         "checkpoint host identity changed because an input file vanished"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write_text(bin / "kov-headless", "program bytes");
        write_text(dir_ / "media" / "script.txt", "KOV_INPUT 1\n");
        recipe_.modules = host_modules(bin / "kov-headless");
        ASSERT_EQ(recipe_.modules.size(), 2u);
        ASSERT_EQ(identity().size(), 64u);
        row.spoil(row.file);
        EXPECT_EQ(test::fault_text([&] { identity(); }), row.message + ": " + row.file.string());
        fs::remove_all(row.file);
        write_text(bin / "liba.so", "a");
    }
    // An executable that resolves to no file is named as the system gave it.
    EXPECT_EQ(test::fault_text([&] { host_modules(bin / "gone"); }),
              "cannot identify checkpoint executable: " + (bin / "gone").string());
}

TEST_F(HostIdentity, ATextOverTheLimitIsRefused) {
    recipe_.boot_record = std::string(4097, 'x');
    EXPECT_EQ(test::fault_text<checkpoint::ArchiveError>([&] { identity(); }), "checkpoint string exceeds limit");
    recipe_.boot_record = std::string(4096, 'x');
    EXPECT_EQ(identity().size(), 64u);
}

}  // namespace
}  // namespace kov

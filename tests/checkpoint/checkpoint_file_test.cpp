// Checkpoint files on disk: a run saved, loaded and continued equals the
// unbroken run; the basename rules; the header and host-section layout; every
// refusal of the loader in its order on tampered files; and saves that fail
// leave nothing under the user's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "checkpoint/archive.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/guest_program.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test::fault_text;
using test::read_bytes;
using test::write_bytes;
using test::no_fault;

// Identities are 64 lower-case hexadecimal digits, the text form of a SHA-256 digest. The two
// differ in every character, and upper-case or 63-character ones are refused below.
const std::string identity_a(64, 'a');
const std::string identity_b(64, 'b');

std::string sha_of(const Bytes& bytes) {
    return detail::text_sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with
    // literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Builds a host state that the loader accepts for this processor: masks within twelve bits (4095
// is the largest), a WAV cursor of 0, and a next poll 100 ticks ahead, well inside the 20000
// allowed. No adapter is set, so a file saved from it has schema 1. Call it after running the
// machine, since it reads the tick count.
CheckpointHostState some_host(const Cpu& cpu) {
    CheckpointHostState host;
    host.scripted = {1, 2, 3, 4, 4095};
    host.remote = {0x800, 0, 0, 0, 7};
    host.input_applied = 0;
    host.memory_requests = 3;
    host.memory_changes = 9;
    host.source_wav_frames = 0;
    host.next_poll = cpu.ticks + 100;
    return host;
}

// Each call builds a separate machine from the same program and profile, so a checkpoint of one
// can be loaded against another.
std::unique_ptr<test::Machine> busy_hucard() {
    return test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
}

TEST(CheckpointFile, SavedLoadedAndContinuedEqualsTheUnbrokenRun) {
    test::ScratchDir dir;
    auto original = busy_hucard();
    ASSERT_EQ(original->run(30000), Exit::executed);
    const CheckpointHostState host = some_host(original->cpu);
    const fs::path path = checkpoint_path(dir.path(), "split-1.kovc");
    const CheckpointFile saved = save_checkpoint_file(path, identity_a, original->bus, original->cpu, host);
    // Saving returns the host state and digests but no machine; only a load fills that in.
    EXPECT_FALSE(saved.machine);
    EXPECT_EQ(saved.host, host);
    // This digest covers the whole file, unlike the one inside the header, which covers only the
    // body.
    EXPECT_EQ(saved.sha256, sha_of(read_bytes(path)));

    // Loaded against a machine built the same way, as another run would.
    auto other = busy_hucard();
    CheckpointFile loaded = load_checkpoint_file(path, identity_a, other->bus, saved.sha256, nullptr);
    ASSERT_TRUE(loaded.machine);
    EXPECT_EQ(loaded.host, host);
    EXPECT_EQ(loaded.sha256, saved.sha256);
    EXPECT_EQ(loaded.payload_sha256, saved.payload_sha256);

    // The bus is moved out, so loaded.machine must not be used for its bus after this line. The
    // host state and digests were compared before it.
    other->bus = std::move(loaded.machine->bus);
    other->cpu = loaded.machine->cpu;
    // The change counter is set to the original's value, so both machines go on from the same
    // count whatever the load left there.
    other->bus.cd_control.bram_changes = original->bus.cd_control.bram_changes;
    ASSERT_EQ(original->run(50000), Exit::executed);
    ASSERT_EQ(other->run(50000), Exit::executed);
    // Comparing the encoded forms checks the whole encoded machine state at once instead of chosen
    // fields.
    EXPECT_EQ(encode_checkpoint(other->bus, other->cpu), encode_checkpoint(original->bus, original->cpu));

    // Saved again at the same point, both give the same file.
    const CheckpointFile a = save_checkpoint_file(dir / "a.kovc", identity_a, original->bus, original->cpu, host);
    const CheckpointFile b = save_checkpoint_file(dir / "b.kovc", identity_a, other->bus, other->cpu, host);
    // Equal bytes under two different names show that neither the file name nor the moment of
    // saving gets into the file.
    EXPECT_EQ(read_bytes(dir / "a.kovc"), read_bytes(dir / "b.kovc"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.kovc", "b.kovc", "split-1.kovc"}));
}

TEST(CheckpointFile, HeaderAndHostSectionLayout) {
    test::ScratchDir dir;
    auto m = busy_hucard();
    ASSERT_EQ(m->run(1000), Exit::executed);
    CheckpointHostState host = some_host(m->cpu);
    // Eight different bytes make the byte order visible: little-endian storage has to give 8, 7, 6
    // down to 1.
    host.input_applied = 0x0102030405060708ull;
    save_checkpoint_file(dir / "layout.kovc", identity_a, m->bus, m->cpu, host);
    const Bytes file = read_bytes(dir / "layout.kovc");
    // The header takes 160 bytes and the host section 60. This is an ASSERT because the fixed
    // offsets below would read past the end of a shorter file.
    ASSERT_GT(file.size(), 160u + 60u);

    // Reads a little-endian number. Each byte is widened to 32 unsigned bits first, because
    // shifting a promoted int by 24 could reach its sign bit.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
               std::uint32_t(file[at + 3]) << 24;
    };
    const auto u64 = [&](std::size_t at) { return std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32; };
    // The header is magic (8 bytes), schema (4), ABI (4), a count and the identity (4 + 64), a
    // count and the body digest (4 + 64), and the body length (8), which adds up to 160.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "KOVDEVCP");
    EXPECT_EQ(u32(8), 1u);
    EXPECT_EQ(u32(12), 29u);
    EXPECT_EQ(u32(16), 64u);
    EXPECT_EQ(std::string(file.begin() + 20, file.begin() + 84), identity_a);
    EXPECT_EQ(u32(84), 64u);
    const Bytes body(file.begin() + 160, file.end());
    // The digest cannot cover the header that contains it, so it is taken over the bytes from 160
    // on.
    EXPECT_EQ(std::string(file.begin() + 88, file.begin() + 152), sha_of(body));
    EXPECT_EQ(u64(152), body.size());

    // Host section, hand-laid: five scripted masks, five remote masks, then
    // the five 64-bit counters.
    const Bytes expected_host = {
        1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0x0F,  //
        0, 8, 0, 0, 0, 0, 0, 0, 7, 0,        //
        8, 7, 6, 5, 4, 3, 2, 1,              //
        3, 0, 0, 0, 0, 0, 0, 0,              //
        9, 0, 0, 0, 0, 0, 0, 0,              //
        0, 0, 0, 0, 0, 0, 0, 0,              //
    };
    EXPECT_TRUE(std::equal(expected_host.begin(), expected_host.end(), body.begin()));
    // The next poll depends on how far the machine ran, so its bytes are computed here. It follows
    // two groups of 10 mask bytes and four 8-byte counters, at 20 + 32 = 52.
    Bytes next_poll(8);
    for (int i = 0; i < 8; ++i) next_poll[i] = static_cast<unsigned char>(host.next_poll >> (8 * i));
    EXPECT_TRUE(std::equal(next_poll.begin(), next_poll.end(), body.begin() + 52));
    // The machine payload starts right after the host section, at body offset 60.
    EXPECT_EQ(std::string(body.begin() + 60, body.begin() + 67), "KOVCORE");
    EXPECT_EQ(encode_checkpoint_host(host), Bytes(body.begin(), body.begin() + 60));
}

TEST(CheckpointFile, HostSectionRefusesMasksAboveTwelveButtons) {
    CheckpointHostState host;
    host.scripted[4] = 4096;
    // Both masks are one above the twelve-bit limit of 4095, so the message shows that the
    // scripted ones are checked first. Repairing them one at a time then brings out the remote
    // message.
    host.remote[0] = 4096;
    EXPECT_EQ(fault_text([&] { encode_checkpoint_host(host); }), "invalid checkpoint scripted input");
    host.scripted[4] = 4095;
    EXPECT_EQ(fault_text([&] { encode_checkpoint_host(host); }), "invalid checkpoint remote input");
    host.remote[0] = 0;
    // The masks are valid from here on, so only the adapter can be refused. Upper-case digits are
    // not accepted in its binding.
    host.adapter = CheckpointAdapterState{std::string(64, 'A'), {}};
    EXPECT_EQ(fault_text([&] { encode_checkpoint_host(host); }), "invalid checkpoint title-adapter binding/state");
    // The binding is well formed now, which leaves the state of 4161 bytes as the reason for the
    // refusal.
    host.adapter = CheckpointAdapterState{identity_b, Bytes(4161)};
    EXPECT_EQ(fault_text([&] { encode_checkpoint_host(host); }), "invalid checkpoint title-adapter binding/state");
}

TEST(CheckpointPath, BasenameRules) {
    test::ScratchDir dir;
    constexpr const char* portable = "checkpoint requires a portable .kovc basename";
    constexpr const char* reserved = "reserved checkpoint basename";
    // Reserved words are matched without regard to case against the part before the first dot, so
    // con.backup.kovc is refused although its stem is con.backup. The com and lpt names need
    // exactly one digit: lpt0 is reserved, while com10 and lpt are ordinary.
    const struct {
        std::string name;
        const char* expected;
    } rows[] = {
        {"Save-01.kovc", no_fault},
        {"a_b.c-d.kovc", no_fault},
        {std::string(91, 'x') + ".kovc", no_fault},  // 96 characters
        {std::string(92, 'x') + ".kovc", portable},  // 97
        {"save.KOVC", portable},
        {".kovc", portable},
        {".hidden.kovc", portable},
        {"a..kovc", portable},
        {"a b.kovc", portable},
        {"sub/a.kovc", portable},
        {"../a.kovc", portable},
        {"a.kovc.tmp", portable},
        {"", portable},
        {"caf\xc3\xa9.kovc", portable},
        {"nul.kovc", reserved},
        {"Com7.kovc", reserved},
        {"lpt0.kovc", reserved},
        {"con.backup.kovc", reserved},
        {"AUX.kovc", reserved},
        {"com10.kovc", no_fault},
        {"console.kovc", no_fault},
        {"lpt.kovc", no_fault},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The inner comparison runs only when the name is accepted; for a refused name the
        // exception leaves the lambda first and only its message is checked.
        EXPECT_EQ(fault_text([&] { EXPECT_EQ(checkpoint_path(dir.path(), row.name), dir / row.name); }),
                  row.expected);
    }
}

TEST(CheckpointPath, DirectoryAndLinks) {
    test::ScratchDir dir;
    constexpr const char* not_directory = "checkpoint directory must be an existing ordinary directory";
    fs::create_directory(dir / "real");
    // The link leads to a perfectly ordinary directory, so a check that followed it would accept
    // the path.
    fs::create_directory_symlink(dir / "real", dir / "linked");
    write_bytes(dir / "real" / "file.kovc", {1});
    fs::create_symlink(dir / "real" / "file.kovc", dir / "real" / "link.kovc");
    // This link has no target, so a plain existence check would report the name as free instead of
    // as a link.
    fs::create_symlink(dir / "real" / "missing.kovc", dir / "real" / "dangling.kovc");
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "missing", "a.kovc"); }), not_directory);
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "real" / "file.kovc", "a.kovc"); }), not_directory);
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "linked", "a.kovc"); }), not_directory);
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "real", "link.kovc"); }), "checkpoint links are not supported");
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "real", "dangling.kovc"); }),
              "checkpoint links are not supported");
    // A name already in use passes here, because loading needs the path of an existing file.
    // Refusing to overwrite is left to the save itself.
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "real", "file.kovc"); }), no_fault);
    EXPECT_EQ(fault_text([&] { checkpoint_path(dir / "real", "new.kovc"); }), no_fault);

    // At start-up: a link is refused by its own message, a relative path is
    // made canonical.
    EXPECT_EQ(fault_text([&] { prepare_checkpoint_directory(dir / "linked"); }),
              "checkpoint directory cannot be a symbolic link");
    // Path equality compares element by element, so the detour through .. has to be gone from the
    // result, not merely lead to the same place.
    EXPECT_EQ(prepare_checkpoint_directory(dir / "real" / ".." / "real"), dir / "real");
    // A directory that does not exist raises the library's filesystem_error here, not one of the
    // messages checked above.
    EXPECT_THROW(prepare_checkpoint_directory(dir / "missing"), fs::filesystem_error);
}

// Shares one machine that has run a little and one valid checkpoint of it. Tests alter copies of
// good_ and pass them to load(), or change the host state and write a new file with save(). The
// same machine_->bus is what loads are checked against.
class CheckpointLoad : public ::testing::Test {
protected:
    void SetUp() override {
        machine_ = busy_hucard();
        ASSERT_EQ(machine_->run(2000), Exit::executed);
        // Taken after the run, because the next poll is set relative to the processor's current
        // ticks.
        host_ = some_host(machine_->cpu);
        good_ = save(dir_ / "good.kovc", host_);
    }

    // Writes a checkpoint and returns its bytes. A save refuses a name in use, so every call in a
    // test needs a new path.
    Bytes save(const fs::path& path, const CheckpointHostState& host) {
        save_checkpoint_file(path, identity_a, machine_->bus, machine_->cpu, host);
        return read_bytes(path);
    }

    // Writes the given bytes to a probe file, loads it and returns the message or no_fault. A null
    // adapter means that the caller expects a checkpoint without a title section.
    std::string load(const Bytes& file, const std::string& identity = identity_a, const std::string& expected = "",
                     const CheckpointAdapterBinding* adapter = nullptr) {
        const fs::path path = dir_ / "probe.kovc";
        // Removes the probe of an earlier call so that each load sees a newly created file;
        // remove() only returns false when there is none.
        fs::remove(path);
        write_bytes(path, file);
        return fault_text([&] { load_checkpoint_file(path, identity, machine_->bus, expected, adapter); });
    }

    test::ScratchDir dir_;
    std::unique_ptr<test::Machine> machine_;
    CheckpointHostState host_;
    Bytes good_;
};

TEST_F(CheckpointLoad, TamperedFilesAreRefusedByTheFirstFailingCheck) {
    const std::string good_sha = sha_of(good_);
    // Overwrites one byte in a fresh copy, so the length stays the same and changes never add up
    // between rows. at() throws if the offset lies outside the file.
    const auto changed = [&](std::size_t at, unsigned char value) {
        Bytes b = good_;
        b.at(at) = value;
        return b;
    };
    // The extra byte also changes the body's digest, yet the row expects the length message, so
    // the length is compared before the digest.
    Bytes appended = good_;
    appended.push_back(0);
    // Claims a title section in the header while the body has none. The row also passes the wrong
    // identity, so two checks could fail and the message tells which comes first.
    Bytes schema_two = changed(8, 2);
    const CheckpointAdapterBinding binding{identity_b, 0};

    // Offsets follow the header layout: 8 is the schema, 12 the ABI, 40 lies in the identity (20
    // to 83) and 100 in the body digest (88 to 151). Offset 160 + 61 is past the host section,
    // inside the payload. The exclusive or with 1, and the swap between f and 0, make sure that
    // the new value differs from the old one.
    const struct {
        const char* what;
        Bytes file;
        std::string identity;
        std::string expected;
        const CheckpointAdapterBinding* adapter;
        const char* message;
    } rows[] = {
        {"good", good_, identity_a, "", nullptr, no_fault},
        {"good with its digest", good_, identity_a, good_sha, nullptr, no_fault},
        {"empty file", {}, identity_a, "", nullptr, "checkpoint file exceeds bounds"},
        {"one byte more", appended, identity_a, "", nullptr, "checkpoint body length mismatch"},
        {"one byte less", Bytes(good_.begin(), good_.end() - 1), identity_a, "", nullptr,
         "checkpoint body length mismatch"},
        {"a body byte", changed(160 + 61, good_[160 + 61] ^ 1), identity_a, "", nullptr, "checkpoint digest mismatch"},
        {"a body-digest character", changed(100, good_[100] == 'f' ? '0' : 'f'), identity_a, "", nullptr,
         "checkpoint digest mismatch"},
        {"an identity character", changed(40, 'c'), identity_a, "", nullptr,
         "checkpoint binary/module/source/media/profile identity mismatch"},
        {"another run's identity", good_, identity_b, "", nullptr,
         "checkpoint binary/module/source/media/profile identity mismatch"},
        {"magic", changed(0, 'k'), identity_a, "", nullptr, "unsupported developer checkpoint format or ABI"},
        {"schema 3", changed(8, 3), identity_a, "", nullptr, "unsupported developer checkpoint format or ABI"},
        {"schema 0", changed(8, 0), identity_a, "", nullptr, "unsupported developer checkpoint format or ABI"},
        {"ABI 30", changed(12, 30), identity_a, "", nullptr, "unsupported developer checkpoint format or ABI"},
        // The mode is compared before the identity.
        {"schema 2 without a binding", schema_two, identity_b, "", nullptr, "checkpoint title-adapter mode mismatch"},
        {"schema 1 with a binding", good_, identity_a, "", &binding, "checkpoint title-adapter mode mismatch"},
        // The digest is compared before the header is looked at.
        {"wrong expected digest", changed(0, 'k'), identity_b, good_sha, nullptr,
         "checkpoint continuation source checkpoint digest mismatch"},
        {"upper-case expected digest", good_, identity_a, std::string(64, 'A'), nullptr,
         "checkpoint continuation source checkpoint digest mismatch"},
        {"malformed identity", good_, std::string(63, 'a'), "", nullptr, "invalid checkpoint identity"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(load(row.file, row.identity, row.expected, row.adapter), row.message);
    }
}

TEST_F(CheckpointLoad, TruncatedHeadersRaiseTheArchiveErrors) {
    const fs::path path = dir_ / "short.kovc";
    // The identity's count occupies bytes 16 to 19, so a 19-byte file cuts it after three. At 83
    // bytes the count says 64 but only 63 characters follow, which is reported as a string error,
    // not as truncation.
    const struct {
        std::size_t size;
        const char* message;
    } rows[] = {
        {8, "truncated checkpoint"},    // ends before the schema
        {19, "truncated checkpoint"},   // inside the identity's count
        {83, "checkpoint string exceeds bounds"},  // one identity character short
        {159, "truncated checkpoint"},  // inside the body length
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        fs::remove(path);
        write_bytes(path, Bytes(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(row.size)));
        // Naming ArchiveError pins the exception type as well as the text, since these refusals
        // come from the archive reader.
        EXPECT_EQ(fault_text<checkpoint::ArchiveError>(
                      [&] { load_checkpoint_file(path, identity_a, machine_->bus, "", nullptr); }),
                  row.message);
    }
    Bytes long_identity = good_;
    // Byte 16 is the low byte of the identity's count. The file still holds enough bytes for 65
    // characters, so the refusal comes from the limit of 64 and not from the end of the file.
    long_identity[16] = 65;
    fs::remove(path);
    write_bytes(path, long_identity);
    EXPECT_EQ(fault_text<checkpoint::ArchiveError>(
                  [&] { load_checkpoint_file(path, identity_a, machine_->bus, "", nullptr); }),
              "checkpoint string exceeds bounds");
}

TEST_F(CheckpointLoad, HostCursorsMustFitTheDecodedMachine) {
    const std::uint64_t ticks = machine_->cpu.ticks;
    CheckpointHostState host = host_;
    // 20000 ticks ahead is the furthest poll the loader accepts; one more is refused below. The
    // save writes either value, and the comparison with the processor happens on loading.
    host.next_poll = ticks + 20000;
    EXPECT_EQ(load(save(dir_ / "poll-20000.kovc", host)), no_fault);
    host.next_poll = 0;  // at or before the processor: a service is due
    EXPECT_EQ(load(save(dir_ / "poll-0.kovc", host)), no_fault);
    host.next_poll = ticks + 20001;
    EXPECT_EQ(load(save(dir_ / "poll-20001.kovc", host)), "checkpoint host polling cursor exceeds cadence");

    // Starts again from the valid state, so the polling cursor set above cannot be what the loader
    // refuses.
    host = host_;
    host.source_wav_frames = machine_->bus.audio_output.frames;
    EXPECT_EQ(load(save(dir_ / "wav-all.kovc", host)), no_fault);
    // The cursor may equal the number of frames produced but not pass it, since the WAV file
    // cannot contain frames that the machine has not made yet.
    host.source_wav_frames = machine_->bus.audio_output.frames + 1;
    EXPECT_EQ(load(save(dir_ / "wav-more.kovc", host)), "checkpoint WAV cursor exceeds produced PCM");
}

TEST_F(CheckpointLoad, TitleSectionMustMatchTheExpectedBinding) {
    CheckpointHostState host = host_;
    host.adapter = CheckpointAdapterState{identity_b, Bytes{1, 2, 3}};
    const Bytes file = save(dir_ / "titled.kovc", host);
    // Byte 8 is the low byte of the schema; setting an adapter turns it from 1 into 2.
    EXPECT_EQ(file[8], 2);

    // The number in a binding is the expected state size, here the three bytes saved above. The
    // next two bindings each differ in one part and get the same message.
    const CheckpointAdapterBinding right{identity_b, 3};
    const CheckpointAdapterBinding other_binding{std::string(64, 'c'), 3};
    const CheckpointAdapterBinding other_size{identity_b, 4};
    // Upper-case digits make the caller's own binding malformed, which gets its own message
    // instead of being reported as a mismatch with the file.
    const CheckpointAdapterBinding malformed{std::string(64, 'B'), 3};
    EXPECT_EQ(load(file, identity_a, "", &right), no_fault);
    EXPECT_EQ(load(file, identity_a, "", &other_binding), "checkpoint title-adapter settings/state mismatch");
    EXPECT_EQ(load(file, identity_a, "", &other_size), "checkpoint title-adapter settings/state mismatch");
    EXPECT_EQ(load(file, identity_a, "", &malformed), "invalid expected checkpoint title-adapter binding");

    const fs::path path = dir_ / "titled.kovc";
    // load() gives back only a message, so the file is loaded once more directly to compare the
    // host state it carries.
    const CheckpointFile loaded = load_checkpoint_file(path, identity_a, machine_->bus, "", &right);
    EXPECT_EQ(loaded.host, host);
}

TEST_F(CheckpointLoad, OnlyARegularFileIsOpened) {
    EXPECT_EQ(fault_text([&] { load_checkpoint_file(dir_ / "none.kovc", identity_a, machine_->bus, "", nullptr); }),
              "cannot open checkpoint");
    // A FIFO would block an ordinary open until a writer came.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.kovc").c_str(), 0600), 0);
    EXPECT_EQ(fault_text([&] { load_checkpoint_file(dir_ / "fifo.kovc", identity_a, machine_->bus, "", nullptr); }),
              "cannot open checkpoint");
    // A link swapped in after the name was checked is not followed.
    fs::create_symlink(dir_ / "good.kovc", dir_ / "swapped.kovc");
    // The loader is called without checkpoint_path(), so the refusal has to come from the open
    // itself.
    EXPECT_EQ(
        fault_text([&] { load_checkpoint_file(dir_ / "swapped.kovc", identity_a, machine_->bus, "", nullptr); }),
        "cannot open checkpoint");
    // POSIX lets a directory be opened for reading, so a successful open alone does not prove a
    // regular file.
    fs::create_directory(dir_ / "dir.kovc");
    EXPECT_EQ(fault_text([&] { load_checkpoint_file(dir_ / "dir.kovc", identity_a, machine_->bus, "", nullptr); }),
              "cannot open checkpoint");
}

TEST_F(CheckpointLoad, SaveNeverReplacesAndAFailedSaveLeavesNothing) {
    // Holds only good.kovc at this point; every failed save but the raced one has to bring the
    // directory back to this list.
    const std::vector<std::string> before = entries(dir_.path());
    EXPECT_EQ(fault_text([&] {
                  save_checkpoint_file(dir_ / "good.kovc", identity_a, machine_->bus, machine_->cpu, host_);
              }),
              "cannot exclusively create checkpoint; choose a new file");
    // Checks the content too, because a refusal that had already truncated the file would give the
    // same message.
    EXPECT_EQ(read_bytes(dir_ / "good.kovc"), good_);
    EXPECT_EQ(fault_text([&] {
                  save_checkpoint_file(dir_ / "x.kovc", std::string(64, 'A'), machine_->bus, machine_->cpu, host_);
              }),
              "invalid checkpoint identity");

    // Failures of the disk, injected as a full or failing device would
    // cause them (the tests run as root, which a read-only directory would
    // not stop).
    OutputFaults refused;
    refused.create = true;
    OutputFaults full;
    full.capacity = 4096;
    OutputFaults sync;
    sync.sync = true;
    OutputFaults close;
    close.close = true;
    OutputFaults raced;
    // Creates the target just before publishing, when the save has already written its temporary
    // file.
    raced.before_publish = [](const fs::path& target) { write_bytes(target, {42}); };
    // The raced row has to stay last: it leaves new.kovc behind, and a later row would be refused
    // for the existing name instead of its own fault.
    const struct {
        const char* what;
        OutputFaults faults;
        const char* message;
        std::vector<std::string> left;
    } rows[] = {
        {"creation refused", refused, "cannot exclusively create checkpoint; choose a new file", before},
        {"disk full", full, "checkpoint write failed; incomplete new file removed", before},
        {"sync fails", sync, "checkpoint write failed; incomplete new file removed", before},
        {"close fails", close, "checkpoint write failed; incomplete new file removed", before},
        {"another file appears at the name", raced, "cannot exclusively create checkpoint; choose a new file",
         {"good.kovc", "new.kovc"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fault_text([&] {
                      save_checkpoint_file(dir_ / "new.kovc", identity_a, machine_->bus, machine_->cpu, host_,
                                           row.faults);
                  }),
                  row.message);
        // Listing the directory also catches a leftover temporary file. In the raced case that
        // file is removed too, whereas the backup-RAM export keeps its own.
        EXPECT_EQ(entries(dir_.path()), row.left);
    }
    // The single byte 42 shows that the file that got there first was not replaced by the
    // checkpoint.
    EXPECT_EQ(read_bytes(dir_ / "new.kovc"), Bytes{42});
}

// The name of a dead writer: Linux hands out process identifiers below 2^22.
constexpr std::uint64_t dead_process = 2147483647;

// Forms the name only and creates no file. The tick count is fixed at 1234, so process and attempt
// alone tell the names apart.
std::string temporary(const std::string& target, std::uint64_t process, std::uint32_t attempt = 0) {
    return detail::checkpoint_temporary_name(target, process, 1234, attempt).string();
}

TEST(CheckpointTemporaryName, OnlyTheExactFormNamesItsWriter) {
    // 127 is the highest attempt number accepted; 128 is among the refused names below.
    EXPECT_EQ(detail::checkpoint_temporary_writer(temporary("a.kovc", 77, 127)), 77u);
    // Process 0 still parses, and the result is the number 0, which is different from no writer at
    // all.
    EXPECT_EQ(detail::checkpoint_temporary_writer("Save-01.kovc.kov-save-0-0-0"), 0u);
    for (const char* name : {
             "a.kovc",
             "a.kovc.kov-save-77-1234",           // no attempt
             "a.kovc.kov-save-77-1234-0-1",       // one part too many
             "a.kovc.kov-save-077-1234-0",        // not as the writer prints numbers
             "a.kovc.kov-save-77-1234-128",       // beyond the attempts a save makes
             "a.kovc.kov-save--1234-0",           // an empty part
             "a.kovc.kov-save-77-1234-0x",
             "a.kovc.kov-save-18446744073709551616-1234-0",  // over 64 bits
             "a.kov-save-77-1234-0",              // the target is not a checkpoint name
             "nul.kovc.kov-save-77-1234-0",       // nor a reserved one
             "a b.kovc.kov-save-77-1234-0",
             "a.kovc.kov-bram-77-1234-0",         // a backup-RAM export's temporary
         }) {
        SCOPED_TRACE(name);
        // nullopt means that the name is not one of a save's temporaries. The sweep must not touch
        // such a file, so any departure from the exact form has to end here.
        EXPECT_EQ(detail::checkpoint_temporary_writer(name), std::nullopt);
    }
}

// A run killed while it saved left its temporary file; a later save in the
// directory removes it, and nothing a live writer may still be writing.
TEST_F(CheckpointLoad, ASaveRemovesOnlyTheTemporaryFilesOfDeadWriters) {
    const auto file = [&](const std::string& name) { write_bytes(dir_ / name, {1, 2, 3}); };
    const std::string dead = temporary("old.kovc", dead_process);
    // Uses this process's own identifier, which certainly belongs to a running process.
    const std::string live = temporary("old.kovc", process_id(), 1);
    // A writer in another process namespace: its identifier means nothing
    // here, only its lock shows that it lives.
    const std::string locked = temporary("old.kovc", dead_process, 2);
    const std::string directory = temporary("old.kovc", dead_process, 3);
    const std::string link = temporary("old.kovc", dead_process, 4);
    // The name parses, but 0 does not identify an ordinary writer whose death could be
    // established, so the file has to stay.
    const std::string unnamed_writer = temporary("old.kovc", 0, 5);
    // One extra part makes the name of a dead writer's file into an unrelated one, which has to
    // survive.
    const std::string not_the_form = dead + "-0";
    for (const std::string& name : {dead, live, locked, unnamed_writer, not_the_form}) file(name);
    fs::create_directory(dir_ / directory);
    fs::create_symlink(dir_ / "good.kovc", dir_ / link);
    FileLock other_namespace;
    // The lock is held by this same process, so it has to conflict between two separate opens and
    // not only between processes for the sweep to notice it.
    ASSERT_EQ(other_namespace.take(dir_ / locked), FileLock::Outcome::locked);

    // Listed after everything is set up, so the expected result is this list without the dead
    // writer's file and with the new checkpoint.
    std::vector<std::string> expected = entries(dir_.path());
    save(dir_ / "new.kovc", host_);
    expected.erase(std::find(expected.begin(), expected.end(), dead));
    expected.push_back("new.kovc");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir_.path()), expected);
    // The link with a temporary's name points here; unchanged bytes show that the sweep did not
    // reach through it.
    EXPECT_EQ(read_bytes(dir_ / "good.kovc"), good_);

    // Once that writer is gone too, the next save removes its file.
    other_namespace.release();
    // With the lock released, nothing marks the writer as alive any more: its identifier is beyond
    // what Linux hands out and its file can be locked.
    save(dir_ / "newer.kovc", host_);
    EXPECT_FALSE(fs::exists(dir_ / locked));
}

TEST_F(CheckpointLoad, ASaveHoldsTheLockOnItsTemporaryFileUntilPublished) {
    std::vector<std::string> seen;
    OutputFaults watch;
    watch.before_publish = [&](const fs::path&) {
        for (const std::string& name : entries(dir_.path())) {
            // Passes over good.kovc, so only the temporary file of the running save is examined.
            if (!detail::checkpoint_temporary_writer(name)) continue;
            seen.push_back(name);
            FileLock sweep;
            // Does what another run's sweep would do: the lock must be reported as held, and the
            // removal must decline and leave the file in place.
            EXPECT_EQ(sweep.take(dir_ / name), FileLock::Outcome::held);
            EXPECT_FALSE(remove_unlocked_file(dir_ / name));
        }
    };
    save_checkpoint_file(dir_ / "watched.kovc", identity_a, machine_->bus, machine_->cpu, host_, watch);
    // Without this the checks inside the hook could pass by never having run. One name also shows
    // that the first attempt was enough.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(read_bytes(dir_ / "watched.kovc").size(), good_.size());
    // The save succeeded even though others tried to lock and remove its file, and the temporary
    // name is gone afterwards.
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"good.kovc", "watched.kovc"}));
}

}  // namespace
}  // namespace kov

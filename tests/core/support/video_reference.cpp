// Expected pictures from the Python reference renderer: the scene goes to it
// as a little-endian binary file and the picture comes back as a PPM.
#include "tests/core/support/video_reference.hpp"
#include "tests/support/scratch_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kov::test {

namespace {

// Turns a scene into a picture by way of a Python script and reports the first place where two
// pictures differ. The scene is written to a scratch file as untagged little-endian fields, the
// script is run through the shell, and the PPM it leaves is read back and checked. Because the
// fields carry no tags, their order and widths here must stay in step with the script's reader. A
// failed write, run or parse is thrown as a runtime_error.
void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

// Low half first, so 0x00010203 is stored as 03 02 01 00.
void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

VideoFrame reference_picture(const Scene& scene, const std::string& name) {
    namespace fs = std::filesystem;
    const ScratchDir dir;
    const fs::path scene_path = dir / (name + ".scene");
    const fs::path picture_path = dir / (name + ".ppm");
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before the
        // script opens it.
        std::ofstream out(scene_path, std::ios::binary | std::ios::trunc);
        out.write("KOVSCENE", 8);
        put32(out, scene.width);
        put32(out, scene.height);
        for (std::uint16_t v : scene.palette) put16(out, v);
        for (std::uint16_t v : scene.satb) put16(out, v);
        for (std::uint16_t v : scene.vram) put16(out, v);
        put16(out, scene.mwr);
        // The file holds no row count of its own, so the rows must match the height written above.
        if (scene.rows.size() != scene.height) throw std::runtime_error("scene needs one row record per row");
        for (const SceneRow& r : scene.rows) {
            put16(out, r.scroll_x);
            put16(out, r.scroll_y);
            put16(out, r.cr);
        }
        // The list of changes has no fixed length, so its count goes first.
        put32(out, static_cast<std::uint32_t>(scene.changes.size()));
        for (const PaletteChange& c : scene.changes) {
            put32(out, c.row);
            put32(out, c.column);
            put16(out, c.index);
            put16(out, c.colour);
        }
        out.put(scene.grey ? 1 : 0);
        // Stream errors stick, so one test here covers failures reported by the writes above.
        if (!out) throw std::runtime_error("cannot write scene file");
    }
    const fs::path script = fs::path(KOV_TEST_SOURCE_DIR) / "core" / "reference" / "render_reference.py";
    const std::string command = "python3 '" + script.string() + "' '" + scene_path.string() + "' '" +
                                picture_path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("reference renderer failed");
    std::ifstream in(picture_path, std::ios::binary);
    std::string magic;
    VideoFrame frame;
    int max = 0;
    in >> magic >> frame.width >> frame.height >> max;
    // Eats the single whitespace byte after the maximum value; left in place, it would shift the
    // pixel data by one byte.
    in.get();
    // Unformatted iterators keep pixel bytes such as 0x20 and 0x0A, which >> would skip as blanks.
    frame.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A 256 x 240 picture must hold exactly 184320 bytes.
    if (magic != "P6" || max != 255 || frame.rgb.size() != std::size_t{frame.width} * frame.height * 3) {
        throw std::runtime_error("reference picture unreadable");
    }
    return frame;
}

std::string first_difference(const VideoFrame& actual, const VideoFrame& expected) {
    std::ostringstream text;
    if (actual.width != expected.width || actual.height != expected.height) {
        text << "size " << actual.width << "x" << actual.height << " expected " << expected.width << "x"
             << expected.height;
        return text.str();
    }
    for (std::size_t i = 0; i < actual.rgb.size(); ++i) {
        if (actual.rgb[i] != expected.rgb[i]) {
            // Three bytes make a pixel: at width 256, i = 770 is pixel 256, shown as (0, 1) byte
            // 2.
            const std::size_t pixel = i / 3;
            text << "pixel (" << pixel % actual.width << ", " << pixel / actual.width << ") byte " << i % 3 << ": "
                 << int(actual.rgb[i]) << " expected " << int(expected.rgb[i]);
            return text.str();
        }
    }
    return "";
}

}  // namespace kov::test

/* A stand-in for libchdr, for tests only: it opens uncompressed CHD version 5
 * images (every compressor code 0, a map of 32-bit big-endian hunk indices,
 * hunks aligned to the hunk size) and exports call counters so that tests can
 * see how often the reader opens, decodes and closes. Built in variants that
 * lack chd_close or refuse every open. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int fake_chdr_open_calls = 0;
EXPORT int fake_chdr_read_calls = 0;
EXPORT int fake_chdr_close_calls = 0;
EXPORT int fake_chdr_open_handles = 0; /* opened successfully and not yet closed */
EXPORT int fake_chdr_last_mode = -1;
EXPORT int fake_chdr_last_parent_null = -1;

struct fake_chd {
    FILE* file;
    uint32_t hunk_bytes;
    uint32_t hunk_count;
    uint32_t* map;
};

#ifndef FAKE_CHDR_REFUSE_OPEN
static uint64_t big_endian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}
#endif

EXPORT int chd_open(const char* filename, int mode, void* parent, void** chd) {
    ++fake_chdr_open_calls;
    fake_chdr_last_mode = mode;
    fake_chdr_last_parent_null = parent == NULL;
#ifdef FAKE_CHDR_REFUSE_OPEN
    /* A refusal that still leaves something in the handle: the caller must
     * not close it. */
    (void)filename;
    *chd = (void*)&fake_chdr_open_calls;
    return 1;
#else
    *chd = NULL;
    FILE* file = fopen(filename, "rb");
    if (file == NULL) return 2;
    unsigned char header[124];
    if (fread(header, 1, sizeof header, file) != sizeof header || memcmp(header, "MComprHD", 8) != 0 ||
        big_endian(header + 12, 4) != 5) {
        fclose(file);
        return 3;
    }
    for (int i = 16; i < 32; ++i) {
        if (header[i] != 0) { /* compressed: beyond this stand-in */
            fclose(file);
            return 4;
        }
    }
    const uint64_t logical_bytes = big_endian(header + 32, 8);
    const uint64_t map_offset = big_endian(header + 40, 8);
    const uint32_t hunk_bytes = (uint32_t)big_endian(header + 56, 4);
    if (hunk_bytes == 0) {
        fclose(file);
        return 5;
    }
    const uint32_t hunk_count = (uint32_t)((logical_bytes + hunk_bytes - 1) / hunk_bytes);
    uint32_t* map = calloc(hunk_count ? hunk_count : 1, sizeof *map);
    if (map == NULL || fseek(file, (long)map_offset, SEEK_SET) != 0) {
        free(map);
        fclose(file);
        return 6;
    }
    for (uint32_t i = 0; i < hunk_count; ++i) {
        unsigned char entry[4];
        if (fread(entry, 1, 4, file) != 4) {
            free(map);
            fclose(file);
            return 7;
        }
        map[i] = (uint32_t)big_endian(entry, 4);
    }
    struct fake_chd* handle = malloc(sizeof *handle);
    if (handle == NULL) {
        free(map);
        fclose(file);
        return 8;
    }
    handle->file = file;
    handle->hunk_bytes = hunk_bytes;
    handle->hunk_count = hunk_count;
    handle->map = map;
    *chd = handle;
    ++fake_chdr_open_handles;
    return 0;
#endif
}

EXPORT int chd_read(void* chd, uint32_t hunknum, void* buffer) {
    ++fake_chdr_read_calls;
    struct fake_chd* handle = chd;
    if (handle == NULL || hunknum >= handle->hunk_count) return 10;
    const uint64_t offset = (uint64_t)handle->map[hunknum] * handle->hunk_bytes;
    if (fseek(handle->file, (long)offset, SEEK_SET) != 0) return 11;
    if (fread(buffer, 1, handle->hunk_bytes, handle->file) != handle->hunk_bytes) return 12;
    return 0;
}

#ifndef FAKE_CHDR_NO_CLOSE
EXPORT void chd_close(void* chd) {
    ++fake_chdr_close_calls;
    struct fake_chd* handle = chd;
    if (handle == NULL) return;
    --fake_chdr_open_handles;
    fclose(handle->file);
    free(handle->map);
    free(handle);
}
#endif

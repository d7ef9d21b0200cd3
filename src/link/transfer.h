// Transfers of more than one request: a buffer moved to or from the device's FS image media
// in pieces of kChunk bytes, and runs of storage blocks written or read back, each stepping
// the progress bar as it goes. The failures are told by the commands; the caller says what failed.
#pragma once
#include <cstdint>

#include "formats/blocks.h"

constexpr uint32_t kChunk = 480;  // FS media bytes per request

// How a read-back went.
enum class Compare { same, differs, failed };

// Writes src[0, total) to the media from offset 0; the bar shows the bytes sent after each piece.
bool fs_write(uint32_t target, const uint8_t* src, uint32_t total);
// Reads the media's bytes [from, total) into dest at the same offsets; the bar shows the
// offset reached of total after each piece. Nothing is read when total <= from.
bool fs_read(uint32_t target, uint8_t* dest, uint32_t from, uint32_t total);
// Reads the media back from offset 0 and compares it with expected[0, total); the bar steps
// after each piece that matched, and the first that differs ends the read.
Compare fs_compare(uint32_t target, const uint8_t* expected, uint32_t total);

// Writes count blocks of src to the blocks from first; after block k the bar shows k of
// count. On a failure *at is the block that could not be written.
bool write_block_run(uint32_t target, uint32_t first, const uint8_t* src, uint32_t count, uint32_t* at);
// Reads count blocks from first back and compares them with expected, the bar as the write's;
// when not the same, *at is the block that could not be read or differs.
Compare compare_block_run(uint32_t target, uint32_t first, const uint8_t* expected, uint32_t count, uint32_t* at);

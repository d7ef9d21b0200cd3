// Where things lie in the terminal's block space: the fixed areas every device has and the
// database layout of the demo catalogue. Internal to the simulator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kavrosim {

constexpr size_t kCatalogueSize = 454;
constexpr uint8_t kCatalogueId = 0x9E;
constexpr uint32_t kWfsFileId = 0x27893789;      // first word of the table-arrangement file
constexpr uint32_t kSdTestBlocks = 0x1FF0;       // 8 blocks the hardware test may overwrite
constexpr uint32_t kFirmwareBase = 0x2000;       // a firmware image waiting for the bootloader
constexpr uint32_t kJournalIndex = 0x240000;     // 96 blocks of 32 index records
constexpr uint32_t kJournalLines = 0x240060;     // 8 lines of 64 bytes per block
constexpr uint32_t kJournalEnd = 0x280000;       // erase_journal clears [kJournalIndex, here)
constexpr uint16_t kJournalTag = 0x5AE9;

struct LayoutRecord {
  char name[12];
  uint32_t base;
  uint16_t usedrecs, maxrecs;
  uint8_t blockrecs;
  uint16_t recsize;
  uint8_t mapblocks;
  uint32_t statmapbase;
};

struct Layout {
  uint8_t vermajor, verminor;
  uint16_t statrecs;
  uint32_t cfgbase, mapbase, hdrbase, tblbase;
  LayoutRecord records[23];
};

const Layout& demo_layout(bool full = false);  // full: every usedrecs at maxrecs

}  // namespace kavrosim

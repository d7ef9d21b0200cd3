// The electronic journal of a terminal: its index of Z reports read from the device, the
// lines of a range of reports downloaded into a text file, and the erase.
#pragma once
#include <cstdint>

#include "formats/journal.h"
#include "ops/outcome.h"
#include "services/report.h"

// Empties the index and reads its blocks from the device until a record ends it or all 96
// blocks are taken. False when a block could not be read (read_block logged why); the
// records taken before stay in the table.
bool journal_read_index(uint32_t target, JournalIndex* index);

// The index read as the E-Journal page opens: the busy box's lines, the read, the box's end,
// then "Failed reading E/J information.." when a block could not be read (failed).
Outcome journal_index_run(uint32_t device, JournalIndex* index, Reporter& reporter);

struct JournalDownloadRequest {
  uint32_t device = 0;         // network order
  const char* path = nullptr;  // the text file, created or replaced
  JournalRecord first{};       // the range's first Z report
  JournalRecord last{};        // and its last, at or after the first
};

// The lines of the range's reports, each ending in CR LF, from the first line of the first
// report to the last line of the last. A file that is there already is replaced only after
// Yes to "Replace it?" (declined otherwise); a file that cannot be made is told in a box
// before anything else. The bar moves with the line blocks read, and Cancel is looked at
// between them. A block that cannot be read or a write that fails is told after the busy
// box's end, and the file is removed then; so is the file of a cancelled run, which the log
// says. A complete file's full path is logged.
Outcome journal_download_run(const JournalDownloadRequest& request, Reporter& reporter);

// The erase: one exchange with no busy box, its end (busy_hide), then the box that tells
// how it went.
Outcome journal_erase_run(uint32_t device, Reporter& reporter);

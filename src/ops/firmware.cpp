// The firmware update: the file read whole into a buffer of whole blocks, its blocks
// written from kFirmwareBase, read back and compared, then the optional force.
#include "ops/firmware.h"

#include <cstdio>
#include <memory>

#include "link/commands.h"
#include "link/transfer.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/progress.h"

namespace {

// Reads the whole file into image; 0 when it is empty, unreadable or too long for the
// buffer (a firmware cut short must never be stored).
uint32_t read_firmware(FILE* file, const char* path, uint8_t* image) {
  const size_t got = fread(image, 1, kFirmwareMax, file);
  if (got == 0 || ferror(file)) {
    log_line("ERROR: Could not read FIRMWARE image file [%s]", path);
    return 0;
  }
  if (got == kFirmwareMax && fgetc(file) != EOF) {
    log_line("ERROR: FIRMWARE image file [%s] is larger than %u bytes", path, kFirmwareMax);
    return 0;
  }
  return static_cast<uint32_t>(got);
}

FirmwareResult failed(FirmwareResult result) {
  busy_hide();
  // An information box, not an error box, as users of the device know it; the spelling too.
  info_box(nullptr, "Fimware update failed..");
  return result;
}

}  // namespace

FirmwareResult firmware_update_run(const FirmwareRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  FirmwareResult result;
  const uint32_t target = request.device;
  Dialog* const owner = request.step_box_owner;
  busy_text(0, "Updating, please wait..");
  busy_text(1, "Writting firmware image to remote media");

  // Whole blocks, cleared: the bytes after the file up to the end of its last block go out as zeros.
  const auto image = std::unique_ptr<uint8_t[]>(new uint8_t[size_t{kFirmwareBlocks} * kBlockSize]());
  const char* path = request.path ? request.path : "";
  if (!path[0]) {
    log_line("ERROR: No FIRMWARE image name specified");
    return failed(result);
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    log_line("ERROR: Could not open FIRMWARE image file [%s]", path);
    return failed(result);
  }
  const uint32_t size = read_firmware(file, path, image.get());
  fclose(file);
  if (size == 0) return failed(result);

  const uint32_t n = blocks_for(size);
  uint32_t at = 0;
  if (!write_block_run(target, kFirmwareBase, image.get(), n, &at)) {
    const unsigned long block = at;
    log_line("-- Failed updating firmware on device (block 0x%lX write failed)", block);
    error_box(owner, "-- Failed updating firmware on device (block 0x%lX write failed)", block);
    return failed(result);
  }
  progress(100, 100);
  busy_text(1, "Verifying firmware update..");
  progress(0, 100);

  switch (compare_block_run(target, kFirmwareBase, image.get(), n, &at)) {
    case Compare::failed: {
      const unsigned long block = at;
      log_line("-- Failed verifying firmware on device (block 0x%lX read failed)", block);
      error_box(owner, "-- Failed verifying firmware on device (block 0x%lX read failed)", block);
      return failed(result);
    }
    case Compare::differs: {
      const unsigned long block = at;
      log_line("-- Failed verifying firmware on device (block 0x%lX mismatch). Please retry updating", block);
      error_box(owner, "-- Failed verifying firmware on device (block 0x%lX mismatch). Please retry updating", block);
      return failed(result);
    }
    case Compare::same:
      break;
  }
  progress(100, 100);
  result.stored = true;

  if (request.force) {
    log_line("-- Forcing update..");
    if (!force_firmware_update(target)) {
      // The box goes first, and the run ends only once the warning has been read.
      busy_aside();
      log_line("-- Failed forcing update on device");
      error_box(owner,
                "Warning: Failed forcing update on device;\r\nHowever, the new firmware has been uploaded OK to SD "
                "media. Try restarting the device & check if firmware update process continues normally");
      busy_hide();
      return result;
    }
  }
  busy_hide();
  result.outcome = Outcome::done;
  info_box(nullptr,
           "Firmware saved OK on KAVRO's SD media. Please power down/power up Kavro device so the bootloader can "
           "flash the firmware");
  return result;
}

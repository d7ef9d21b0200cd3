// The icons of a terminal's web application: up to kMergeFilesMax icon files merged into the
// device's FS image, which is fetched whole, rebuilt with them, written back and mounted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/outcome.h"
#include "services/report.h"

struct IconsRequest {
  uint32_t device = 0;             // network order
  std::vector<std::string> paths;  // the icon files, in the order they go into the image
};

struct IconsResult {
  Outcome outcome = Outcome::failed;
};

// Whether the file's name (the path after its last separator) fits a directory entry of the
// image, which holds at most kEntryNameMax characters.
bool icon_file_name_fits(const char* path);

// The upload, from the check of the list (a box, and nothing sent, when it is empty, too long
// or names a file whose name an entry cannot hold) to the box that tells how it ended.
IconsResult icons_upload_run(const IconsRequest& request, Reporter& reporter);

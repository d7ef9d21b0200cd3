// The program's version, from the project's one version number.
#pragma once

constexpr const char* kToolVersion = KAVRO_VERSION;           // "1.14": --version
constexpr const char* kToolVersionTag = KAVRO_VERSION_TAG;    // "1v14H": in backup file names
#define KAVRO_VERSION_SHOWN_TEXT "v" KAVRO_VERSION "H"        // "v1.14H": on the Welcome page

// The runs of device blocks of a backup item on a terminal: the catalogue's rules, with the
// table arrangement's size read from the terminal itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/catalogue.h"

// The sections of item `item` of the terminal at target, from its catalogue reply; false
// after the log line that says why (a refused catalogue, a rule that cannot use it, a table
// arrangement that cannot be read or has a wrong id).
bool device_item_sections(uint32_t target, int item, const uint8_t* catalogue, size_t length, SectionList* out);

// The catalogue read that opens a run: "Retrieving database usage" on the busy box's
// second line, then get_database_info into catalogue (kCatalogueBufferSize bytes).
bool read_run_catalogue(uint32_t target, uint8_t* catalogue);

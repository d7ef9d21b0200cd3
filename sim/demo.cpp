// What a terminal out of the box holds: the layout of its 23 databases in block space and
// the catalogue describing it, and the deterministic demo content (a small cafe) that fills it.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "device.h"
#include "layout.h"

namespace kavrosim {

namespace {

// ---- the layout -------------------------------------------------------------------------

struct DbDef {
  const char* name;
  // The first count is what the demo holds, the second what the area has room for. A full terminal
  // is written with max in place of used, so used must never exceed max.
  uint16_t used, max;
  // Records start at multiples of recsize inside a block and never straddle two, so blockrecs
  // times recsize has to fit one block: 3 x 140 is 420 bytes for the items, 8 x 64 is 512 for the
  // groups.
  uint8_t blockrecs;
  uint16_t recsize;
};

// Databases 8 to 22; the statistics records 0 to 7 take their counts from the related one.
constexpr DbDef kDatabases[15] = {
    {"ITM DB", 24, 10000, 3, 140},  {"GRP DB", 8, 100, 8, 64},   {"PMT DB", 5, 20, 10, 48},
    {"OPR DB", 6, 50, 8, 64},       {"DPT DB", 6, 50, 10, 48},   {"OFR DB", 4, 100, 8, 64},
    {"TAX DB", 4, 16, 16, 32},      {"PRM DB", 3, 100, 8, 64},   {"DEV DB", 5, 16, 4, 128},
    {"ING DB", 12, 1000, 8, 64},    {"RCP DB", 6, 500, 4, 128},  {"OPT DB", 8, 200, 8, 64},
    {"PRG DB", 3, 100, 16, 32},     {"CLI DB", 10, 2000, 4, 128}, {"DEL DB", 3, 50, 8, 64},
};
constexpr const char* kStatNames[8] = {"DLY STATS", "ITM STATS", "GRP STATS", "PMT STATS",
                                       "OPR STATS", "DPT STATS", "CLI STATS", "DEL STATS"};
// Indexed like kStatNames; each value is the database whose records are counted. -1 marks the
// daily statistics, which have a single record and no database behind them.
constexpr int kStatRelated[8] = {-1, 8, 9, 10, 11, 12, 21, 22};

// Divides instead of masking, so it takes any nonzero step, not just powers of two.
constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// The flag changes only the usedrecs counts. Every base, maximum and record size comes out the
// same either way, which is why the fill functions can read those from kLayout even while they
// write a full terminal.
Layout build_layout(bool full) {
  Layout l{};
  l.vermajor = 3;
  l.verminor = 12;
  l.statrecs = 40;
  l.cfgbase = 0x0100;
  l.mapbase = 0x0120;  // 32 configuration blocks before it; maps take 23 x 10 blocks
  // Ten map blocks for each of 23 databases end at 0x0206, just below this, so a 24th database
  // would run its maps into the headers.
  l.hdrbase = 0x0208;
  l.tblbase = 0x0210;
  uint32_t next = 0x0400;  // record areas, each with room for its maximum
  for (int e = 8; e < 23; e++) {
    const DbDef& d = kDatabases[e - 8];
    LayoutRecord& r = l.records[e];
    snprintf(r.name, sizeof r.name, "%s", d.name);
    r.base = next;
    // Only this count tells the two layouts apart; room is reserved by max in both.
    r.usedrecs = full ? d.max : d.used;
    r.maxrecs = d.max;
    r.blockrecs = d.blockrecs;
    r.recsize = d.recsize;
    // One byte more than max / 8, rounded up to whole blocks. For 10000 items that is 1251 bytes.
    // The result must stay within the ten blocks that fill_database allows each database.
    r.mapblocks = uint8_t((d.max / 8 + 1 + kBlockSize - 1) / kBlockSize);
    // 10000 items at 3 per block need 3334 blocks, so from 0x0400 the groups start at 0x1110 after
    // rounding. The last area ends at 0x14D0, well under the firmware.
    next = align_up(next + (d.max + d.blockrecs - 1) / d.blockrecs, 16);
  }
  uint32_t statmap = 0x2800;  // above the firmware area at 0x2000
  uint32_t runs = 0x10000;
  // Runs after the databases are laid out, because the statistics copy their used and maximum
  // counts from those records.
  for (int e = 0; e < 8; e++) {
    LayoutRecord& r = l.records[e];
    int rel = kStatRelated[e];
    snprintf(r.name, sizeof r.name, "%s", kStatNames[e]);
    r.usedrecs = rel < 0 ? 1 : l.records[rel].usedrecs;
    r.maxrecs = rel < 0 ? 1 : l.records[rel].maxrecs;
    r.blockrecs = 16;
    r.recsize = 32;
    // Statistics have no usage map. They get one totals block per related record at statmapbase
    // instead, a field that stays zero for the databases.
    r.mapblocks = 0;
    r.statmapbase = statmap;
    statmap = align_up(statmap + r.maxrecs, 16);
    r.base = runs;  // room for 2048 statistics records per related record
    // At 16 records to a block, 2048 of them take 128 blocks, so related record i starts 128 x i
    // blocks after the base. fill_statistics relies on that same spacing.
    runs = align_up(runs + uint32_t(r.maxrecs) * 2048 / r.blockrecs, 128);
  }
  return l;
}

// Both layouts are built at program start, as snprintf keeps them from being compile-time
// constants. Static initializers in other files must not call demo_layout, since the order between
// files is not defined.
const Layout kLayout = build_layout(false);
const Layout kFullLayout = build_layout(true);  // every area at its maxrecs: the largest terminal

// ---- little writers ---------------------------------------------------------------------

void put16(uint8_t* p, uint32_t v) {
  // Low byte first whatever the host's own order, and bits above 16 are dropped. Writing by bytes
  // also lets p be unaligned, which the catalogue needs.
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void put_text(uint8_t* p, size_t width, const char* text) {
  // Clearing the field first leaves no old bytes behind a short text. A long text is cut to width
  // - 1, so a terminating zero always remains; width must be at least 1.
  memset(p, 0, width);
  size_t n = strlen(text);
  memcpy(p, text, n < width ? n : width - 1);
}
// Packed decimal: 14 digits right-aligned in bytes 0 to 6, sign and scale in byte 7.
void put_bcd(uint8_t* p, uint64_t digits, unsigned scale, bool negative = false) {
  memset(p, 0, 8);
  // Fills from the last digit backwards and stops when the number runs out; digits beyond the
  // fourteenth are lost. Odd positions are low nibbles. 1080 with scale 2 gives 0x10 0x80 in bytes
  // 5 and 6 and 0x02 in byte 7, which reads 10.80.
  for (int pos = 13; pos >= 0 && digits; pos--, digits /= 10) {
    uint8_t d = uint8_t(digits % 10);
    p[pos / 2] |= pos % 2 ? d : uint8_t(d << 4);
  }
  p[7] = uint8_t((negative ? 0x10 : 0) | (scale & 0x0F));
}

// The caller keeps the state, so a given seed yields the same bytes on every run. The state must
// not be zero, as zero only ever produces zero.
uint32_t xorshift(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

void set_block(Device& d, uint32_t number, const Block& b) { d.blocks[number] = b; }

// Records that fill only part of a block depend on this for the bytes after them.
Block zero_block() {
  Block b;
  b.fill(0);
  return b;
}

// ---- databases --------------------------------------------------------------------------

struct ItemDef {
  const char* name;
  // Written with scale 2, so 180 becomes 1.80.
  uint32_t cents;
  uint8_t dept, group;  // 1-based, as a CSV file would give them
  // Sets two fields of the item record, the amount at offset 88 and the number at offset 138.
  bool kitchen;
};
// Positions matter: kRecipeItems, the test for item 12 in item_record and the journal all pick
// items by index, so inserting a line in the middle shifts them.
constexpr ItemDef kItems[24] = {
    {"Espresso", 180, 1, 1, false},          {"Double Espresso", 260, 1, 1, false},
    {"Cappuccino", 290, 1, 1, false},        {"Latte Macchiato", 320, 1, 1, false},
    {"Flat White", 310, 1, 1, false},        {"Americano", 240, 1, 1, false},
    {"Hot Chocolate", 300, 1, 2, false},     {"Green Tea", 220, 1, 2, false},
    {"Fresh Orange Juice", 380, 2, 3, false}, {"Still Water 0.5L", 150, 2, 3, false},
    {"Sparkling Water", 160, 2, 3, false},   {"Cola 0.33L", 250, 2, 3, false},
    {"Draft Beer 0.5L", 420, 3, 4, false},   {"House Red Wine", 480, 3, 5, false},
    {"House White Wine", 460, 3, 5, false},  {"Club Sandwich", 790, 4, 6, true},
    {"Caesar Salad", 850, 4, 6, true},       {"Margherita Pizza", 950, 4, 6, true},
    {"Spaghetti Bolognese", 1080, 4, 6, true}, {"Beef Burger", 1250, 4, 6, true},
    {"French Fries", 350, 4, 6, true},       {"Cheesecake", 490, 5, 7, false},
    {"Tiramisu", 520, 5, 7, false},          {"Ice Cream Scoop", 190, 5, 7, false},
};

// The item each recipe makes (recipe k is "kRecipeNames[k]").
constexpr int kRecipeItems[6] = {2, 3, 6, 17, 19, 20};

// The items record exactly as the import writes it: 140 bytes, 3 per block. Beyond the
// menu's 24 items (a full terminal) the menu repeats under numbered names.
void item_record(uint8_t* r, int i) {
  const ItemDef& it = kItems[i % 24];
  char code[16];
  // Codes run on from 1001 without a gap, also through the repeated menu, so each item keeps its
  // own.
  snprintf(code, sizeof code, "%u", 1001u + unsigned(i));
  put_text(r + 0, 14, code);
  char name[40];
  // The field holds 20 characters. Cutting a repeated name at 15 leaves room for the space and
  // number that make it distinct: item 32 becomes "Fresh Orange Ju 2".
  if (i < 24) snprintf(name, sizeof name, "%s", it.name);
  else snprintf(name, sizeof name, "%.15s %d", it.name, i / 24 + 1);
  put_text(r + 14, 21, name);
  // The table counts departments and groups from 1, the record from 0.
  r[35] = uint8_t(it.dept - 1);
  put16(r + 36, 11);
  put16(r + 38, 0xFFFF);
  put16(r + 40, it.group - 1u);
  put16(r + 42, 0xFFFF);
  put16(r + 44, 0xFFFF);
  put16(r + 46, 0xFFFF);
  put_bcd(r + 48, it.cents, 2);
  put_bcd(r + 56, it.cents + 30, 2);  // terrace price
  put_bcd(r + 64, 0, 2);
  put_bcd(r + 72, 0, 2);
  put_bcd(r + 80, 0, 2);
  put_bcd(r + 88, it.kitchen ? 1000 : 0, 2);
  // Same digits as the kitchen amount above but with three decimals, so this reads 1.000 and that
  // one 10.00.
  put_bcd(r + 96, 1000, 3);
  put16(r + 104, uint32_t(i % 24));  // image i % 24 + 1 of the icon sets
  // Tests i and not i % 24, so the repeats of this item on a full terminal do not get the value.
  put16(r + 106, i == 12 ? 0 : 0xFFFF);
  r[108] = 0;
  r[109] = 0;
  put_bcd(r + 110, 0, 2);
  // Multiplies before dividing to keep the precision, then drops the fraction: 190 cents give 66.
  put_bcd(r + 118, it.cents * 35 / 100, 2);
  put_bcd(r + 126, 0, 2);
  put16(r + 134, 10u * (unsigned(i) + 1));
  // Stays 0xFFFF for an item that no recipe makes. The search compares the plain index, so only
  // the first 24 items can have one; item 17 gets recipe 3.
  uint32_t recipe = 0xFFFF;
  for (uint32_t k = 0; k < 6; k++)
    if (kRecipeItems[k] == i) recipe = k;
  put16(r + 136, recipe);
  put16(r + 138, it.kitchen ? 0 : 0xFFFF);
}

const char* const kGroupNames[] = {"Coffee", "Tea & Infusions", "Soft Drinks", "Beer",
                                   "Wine", "Food", "Desserts", "Extras"};
const char* const kTenderNames[] = {"Cash", "Credit Card", "Debit Card", "Voucher", "Room Charge"};
const char* const kOperatorNames[] = {"Manager", "Anna", "Nikos", "Maria", "Jonas", "Training"};
const char* const kDeptNames[] = {"Hot Drinks", "Cold Drinks", "Alcohol", "Kitchen", "Pastry", "Misc"};
const char* const kOfferNames[] = {"Happy Hour", "Lunch Menu", "Coffee + Cake", "Kids Menu"};
const char* const kTaxNames[] = {"VAT A 24%", "VAT B 13%", "VAT C 6%", "Exempt"};
// In hundredths of a percent and parallel to kTaxNames: generic_record picks both with the same
// index, so 2400 is stored as 24.00 beside the first name.
const uint32_t kTaxRates[] = {2400, 1300, 600, 0};
const char* const kPromoNames[] = {"2 for 1 Beer", "10% Off Desserts", "Free Refill"};
const char* const kDeviceNames[] = {"Receipt Printer", "Kitchen Printer", "Bar Printer",
                                    "Customer Display", "Cash Drawer"};
const char* const kIngredientNames[] = {"Coffee Beans", "Milk", "Sugar", "Cocoa",
                                        "Tea Leaves", "Oranges", "Flour", "Tomato Sauce",
                                        "Mozzarella", "Minced Beef", "Potatoes", "Cream"};
const char* const kRecipeNames[] = {"Cappuccino", "Latte Macchiato", "Hot Chocolate",
                                    "Margherita Pizza", "Beef Burger", "French Fries"};
const char* const kOptionNames[] = {"Extra Shot", "Decaf", "Oat Milk", "No Sugar",
                                    "Well Done", "Medium", "Extra Cheese", "No Onions"};
const char* const kPromoGroupNames[] = {"Beers", "Desserts", "Refills"};
const char* const kClientNames[] = {"Hotel Astoria", "J. Papadopoulos", "M. Schneider",
                                    "Blue Lagoon Ltd", "A. Rossi", "K. Dimitriou",
                                    "Seaside Apartments", "L. Martin", "E. Novak",
                                    "Harbour Office"};
const char* const kDelivererNames[] = {"Petros", "Elena", "Scooter 3"};

// Indexed by database number minus 8. The items have no list here because item_record writes them,
// so generic_record must not be called for database 8.
const char* const* const kNames[15] = {
    nullptr,          kGroupNames,  kTenderNames,      kOperatorNames,  kDeptNames,
    kOfferNames,      kTaxNames,    kPromoNames,       kDeviceNames,    kIngredientNames,
    kRecipeNames,     kOptionNames, kPromoGroupNames,  kClientNames,    kDelivererNames,
};
// Must keep the order of kNames. Each count is a divisor in generic_record, so none may be zero.
// They equal the used counts in kDatabases, so the ordinary demo never reaches the numbered names.
constexpr uint32_t kNameCounts[15] = {
    24,
    std::size(kGroupNames),      std::size(kTenderNames),    std::size(kOperatorNames),
    std::size(kDeptNames),       std::size(kOfferNames),     std::size(kTaxNames),
    std::size(kPromoNames),      std::size(kDeviceNames),    std::size(kIngredientNames),
    std::size(kRecipeNames),     std::size(kOptionNames),    std::size(kPromoGroupNames),
    std::size(kClientNames),     std::size(kDelivererNames),
};

// Every other database: number, name, active flag and a value where the record has one
// (tax rate, credit limit, cost), the rest as the device leaves it: zero.
void generic_record(uint8_t* r, int e, int i) {
  // The small layout serves for a full terminal too, since record sizes are the same in both.
  const LayoutRecord& rec = kLayout.records[e];
  memset(r, 0, rec.recsize);
  put16(r, uint32_t(i) + 1);
  // A full terminal repeats the demo's names, numbered.
  const uint32_t count = kNameCounts[e - 8], n = uint32_t(i) % count;
  char name[40];
  // The first round keeps the plain name and later ones carry their round number, so group 8 on a
  // full terminal is "Coffee 2".
  if (uint32_t(i) < count) snprintf(name, sizeof name, "%s", kNames[e - 8][n]);
  else snprintf(name, sizeof name, "%.15s %u", kNames[e - 8][n], uint32_t(i) / count + 1);
  put_text(r + 2, 21, name);
  r[23] = 1;
  // Without a tax rate the value is a simple ramp that differs by record and by database: the
  // first group gets 100 + 225, stored as 3.25.
  uint32_t value = e == 14 ? kTaxRates[n] : 100u * (uint32_t(i) + 1) + 25u * uint32_t(e);
  put_bcd(r + 24, value, 2);
  // A 32-byte record ends right after the value, so writing these fields there would spill into
  // the next record. The 48-byte records go without them as well.
  if (rec.recsize >= 64) {
    put16(r + 32, e == 18 ? uint32_t(kRecipeItems[n]) : 0xFFFF);  // the item a recipe makes
    put_bcd(r + 34, (uint32_t(i) + 1) * 1000 + uint32_t(e), 3);
  }
  // Only the clients have an address and a phone number. Offsets 48 to 95 need their 128-byte
  // record.
  if (e == 21) {
    char line[40];
    snprintf(line, sizeof line, "%u Harbour Street", 10u + unsigned(i) * 3);
    put_text(r + 48, 32, line);
    snprintf(line, sizeof line, "555-01%02u", 30u + unsigned(i));
    put_text(r + 80, 16, line);
  }
}

void fill_database(Device& d, const Layout& layout, int e) {
  const LayoutRecord& rec = layout.records[e];
  // Rounds up so that a part-filled last block is written: 6 operators at 8 per block still take
  // one. Blocks of the area beyond the used records are not stored at all.
  uint32_t blocks = (rec.usedrecs + rec.blockrecs - 1u) / rec.blockrecs;
  for (uint32_t b = 0; b < blocks; b++) {
    Block blk = zero_block();
    for (uint32_t k = 0; k < rec.blockrecs; k++) {
      uint32_t i = b * rec.blockrecs + k;
      // The remaining slots of the last block stay zero.
      if (i >= rec.usedrecs) break;
      uint8_t* r = blk.data() + k * rec.recsize;
      if (e == 8) item_record(r, int(i));
      else generic_record(r, e, int(i));
    }
    set_block(d, rec.base + b, blk);
  }
  // record-usage map: one bit per used record slot, least significant bit first
  for (uint32_t m = 0; m < rec.mapblocks; m++) {
    Block blk = zero_block();
    // Goes through all used records again for each map block and keeps only the bits that fall
    // into it. Record 13 is bit 5 of byte 1. Map blocks past the used records are still written,
    // as zeros.
    for (uint32_t i = 0; i < rec.usedrecs; i++) {
      uint32_t byte = i / 8;
      if (byte / kBlockSize == m) blk[byte % kBlockSize] |= uint8_t(1u << (i % 8));
    }
    // The step is always ten blocks per database number, however few the map fills, so the items'
    // map starts at 0x0170.
    set_block(d, kLayout.mapbase + 10u * uint32_t(e) + m, blk);
  }
}

// ---- statistics -------------------------------------------------------------------------

uint32_t unit_cents(int related, uint32_t i) {
  // Items use the menu price, with the same wrap at 24 as item_record, so quantity times price
  // agrees with the item's own record. The other databases get an invented price that rises with
  // the record number.
  return related == 8 ? kItems[i % 24].cents : 100u + 37u * i;
}

void fill_statistics(Device& d, const Layout& layout, int e) {
  const LayoutRecord& rec = layout.records[e];
  int rel = kStatRelated[e];
  uint32_t n = rel < 0 ? 1 : layout.records[rel].usedrecs;
  // 40 periods at 16 per block take three blocks, the last only half full.
  uint32_t run_blocks = (kLayout.statrecs + rec.blockrecs - 1u) / rec.blockrecs;
  for (uint32_t i = 0; i < n; i++) {
    // Gathered from the very values written below, so the totals block always agrees with the sum
    // of its periods.
    uint64_t total_qty = 0, total_cents = 0;
    uint32_t total_tx = 0;
    for (uint32_t b = 0; b < run_blocks; b++) {
      Block blk = zero_block();
      for (uint32_t k = 0; k < rec.blockrecs; k++) {
        uint32_t period = b * rec.blockrecs + k;
        if (period >= kLayout.statrecs) break;
        uint8_t* r = blk.data() + k * rec.recsize;
        // The daily figures lie between 150 and 239, the others between 1 and 11, so no period is
        // empty. Item 0 in period 0 gives 2, which at 180 cents is 3.60.
        uint32_t qty = rel < 0 ? 150 + (period * 37) % 90 : (i * 7 + period * 3 + uint32_t(e)) % 11 + 1;
        uint64_t cents = rel < 0 ? uint64_t(qty) * 512 : uint64_t(qty) * unit_cents(rel, i);
        // At least one and never more than the quantity.
        uint32_t tx = qty / 2 + 1;
        // Periods count from 1 in the record, the related record from 0.
        put16(r, period + 1);
        put16(r + 2, i);
        put_bcd(r + 4, qty, 0);
        put_bcd(r + 12, cents, 2);
        put32(r + 20, tx);
        total_qty += qty;
        total_cents += cents;
        total_tx += tx;
      }
      // Each related record owns 128 blocks and uses the first three. The multiplication comes
      // first so that the step is exact.
      set_block(d, rec.base + i * 2048 / rec.blockrecs + b, blk);
    }
    Block totals = zero_block();
    put16(totals.data(), i);
    put16(totals.data() + 2, kLayout.statrecs);
    put_bcd(totals.data() + 4, total_qty, 0);
    put_bcd(totals.data() + 12, total_cents, 2);
    put32(totals.data() + 20, total_tx);
    set_block(d, rec.statmapbase + i, totals);
  }
}

// ---- settings areas ---------------------------------------------------------------------

void fill_configuration(Device& d) {
  uint32_t count = kLayout.mapbase - kLayout.cfgbase;
  for (uint32_t b = 0; b < count; b++) {
    Block blk = zero_block();
    memcpy(blk.data(), "KVCF", 4);
    put16(blk.data() + 4, b);
    put16(blk.data() + 6, 0x0312);
    // Only the first block carries the shop's receipt texts; the other 31 hold setting lines.
    if (b == 0) {
      put_text(blk.data() + 16, 40, "CAFE KAVRO DEMO");
      put_text(blk.data() + 56, 40, "12 Harbour Street");
      put_text(blk.data() + 96, 40, "Tel 555-0134");
      put_text(blk.data() + 136, 20, "VAT 099887766");
      put_text(blk.data() + 160, 40, "THANK YOU FOR YOUR VISIT");
      put_text(blk.data() + 200, 40, "See you again soon!");
    } else {
      static const char* const kKeys[] = {"PRN1.BAUD=9600", "PRN2.BAUD=19200", "KDS.ENABLED=1",
                                          "ROUNDING=0.01", "TABLES=24", "DRAWER.PULSE=120",
                                          "LANG=EN", "CURRENCY=EUR"};
      for (uint32_t k = 0; k < 8; k++) {
        char line[48];
        // The list starts one key later in each block, while the slot number runs on across
        // blocks: block 1 opens with "PRN2.BAUD=19200;SLOT=08".
        snprintf(line, sizeof line, "%s;SLOT=%02u", kKeys[(b + k) % 8], unsigned(b * 8 + k));
        put_text(blk.data() + 16 + k * 48, 48, line);
      }
    }
    set_block(d, kLayout.cfgbase + b, blk);
  }
}

// Uses the layout being formatted, so the counts here match the catalogue and the stored records.
// All 23 entries take 368 bytes and share one block.
void fill_headers(Device& d, const Layout& layout) {
  Block blk = zero_block();
  for (int e = 0; e < 23; e++) {
    const LayoutRecord& r = layout.records[e];
    uint8_t* h = blk.data() + 16 * e;
    // Room for nine characters and the zero, exactly the length of "DLY STATS"; a longer name
    // would be cut.
    put_text(h, 10, r.name);
    put16(h + 10, r.usedrecs);
    put16(h + 12, r.maxrecs);
    put16(h + 14, r.recsize);
  }
  set_block(d, kLayout.hdrbase, blk);
}

// The table arrangement: 24 tables in two rooms, after the WFS id and the file size.
void fill_tables(Device& d) {
  // Two blocks are enough for the 780 bytes of 24 tables. More tables may need a larger buffer,
  // since the copy at the end reads whole blocks from it.
  uint8_t file[2 * kBlockSize] = {};
  constexpr uint32_t kTables = 24, kTableSize = 32;
  // Counts what follows the id and the size field: the 4 bytes of table and room counts plus the
  // tables, 772 in all. That is why the copy loop adds 8.
  uint32_t size = 4 + kTables * kTableSize;
  put32(file, kWfsFileId);
  put32(file + 4, size);
  put16(file + 8, kTables);
  put16(file + 10, 2);
  for (uint32_t t = 0; t < kTables; t++) {
    uint8_t* p = file + 12 + t * kTableSize;
    char name[8];
    snprintf(name, sizeof name, "T%02u", t + 1);
    put_text(p, 8, name);
    p[8] = t < 16 ? 1 : 2;                 // room: main hall, terrace
    // The test for every third table comes first, so table index 3 gets 6 although it is odd.
    p[9] = uint8_t(t % 3 == 0 ? 6 : t % 2 ? 2 : 4);
    put16(p + 10, 20 + (t % 4) * 90);      // x, y, w, h on the floor plan
    // The row wraps after four, so the terrace starts at the top again: index 16 has the same
    // place as index 0, but in the other room.
    put16(p + 12, 20 + (t / 4 % 4) * 80);
    put16(p + 14, 60);
    put16(p + 16, t % 3 == 0 ? 60 : 40);
    p[18] = t % 3 == 0 ? 1 : 0;            // round or square
  }
  for (uint32_t b = 0; b * kBlockSize < 8 + size; b++) {
    Block blk;
    memcpy(blk.data(), file + b * kBlockSize, kBlockSize);
    set_block(d, kLayout.tblbase + b, blk);
  }
}

// ---- journal ----------------------------------------------------------------------------

struct JournalWriter {
  Device* d;
  // Runs on across all Z reports and serves both as the number stored in a line and as its
  // position.
  uint32_t count = 0;
  Block line_block{};
  void line(uint16_t z, const char* text) {
    uint32_t slot = count % 8;
    // Slots not yet written in a new block keep the erased value instead of zeros.
    if (slot == 0) line_block.fill(kErased);
    uint8_t* r = line_block.data() + slot * 64;
    memset(r, 0, 64);
    put32(r, count);
    put16(r + 4, z);
    size_t n = strlen(text);
    // A text of 52 bytes or more fills its field without a closing zero, so a reader has to stop
    // at the width.
    memcpy(r + 12, text, n < 52 ? n : 52);
    d->blocks[kJournalLines + count / 8] = line_block;
    count++;
  }
};

void fill_journal(Device& d) {
  JournalWriter w{&d};
  Block index;
  // Six entries are written below; the rest of the index stays erased.
  index.fill(kErased);
  char text[64];
  for (uint32_t k = 0; k < 6; k++) {
    uint16_t z = uint16_t(41 + k);
    unsigned day = 4 + k, month = 3, year = 24;
    // Taken before the first line of this Z, so that its index entry can tell where the lines
    // start and how many there are.
    uint32_t first = w.count;
    uint64_t gross = 0;
    for (uint32_t rc = 0; rc < 4; rc++) {
      unsigned receipt = 400 + k * 4 + rc;
      snprintf(text, sizeof text, "RECEIPT %04u        %02u-%02u-20%02u %02u:%02u", receipt, day,
               month, year, 9 + rc * 3, (k * 7 + rc * 11) % 60);
      w.line(z, text);
      // Picks operators 1 to 4, leaving out the manager and the training account.
      snprintf(text, sizeof text, "OPERATOR: %s   TABLE T%02u", kOperatorNames[1 + (k + rc) % 4],
               1 + (k * 5 + rc * 7) % 24);
      w.line(z, text);
      uint64_t total = 0;
      for (uint32_t j = 0; j < 2 + (k + rc) % 3; j++) {
        const ItemDef& it = kItems[(k * 5 + rc * 3 + j * 7) % 24];
        unsigned qty = 1 + (rc + j) % 3;
        uint64_t amount = uint64_t(qty) * it.cents;
        total += amount;
        snprintf(text, sizeof text, "%-20s %u x %5u.%02u %7llu.%02llu", it.name, qty,
                 it.cents / 100, it.cents % 100, (unsigned long long)(amount / 100),
                 (unsigned long long)(amount % 100));
        w.line(z, text);
      }
      // The widths add up to 48 characters, like the ruled lines, and stay below the 52 that a
      // journal line keeps.
      snprintf(text, sizeof text, "TOTAL %39llu.%02llu", (unsigned long long)(total / 100),
               (unsigned long long)(total % 100));
      w.line(z, text);
      snprintf(text, sizeof text, "%-20s %25llu.%02llu", kTenderNames[(k + rc) % 3],
               (unsigned long long)(total / 100), (unsigned long long)(total % 100));
      w.line(z, text);
      w.line(z, "------------------------------------------------");
      gross += total;
    }
    snprintf(text, sizeof text, "Z REPORT #%04u      %02u-%02u-20%02u 23:%02u", z, day, month,
             year, 40 + k);
    w.line(z, text);
    snprintf(text, sizeof text, "GROSS SALES %33llu.%02llu", (unsigned long long)(gross / 100),
             (unsigned long long)(gross % 100));
    w.line(z, text);
    // The gross already includes the tax, so its share is 24 parts of 124: 124.00 gives 24.00. The
    // fraction of a cent is dropped.
    uint64_t vat = gross * 24 / 124;
    snprintf(text, sizeof text, "VAT A 24%% %35llu.%02llu", (unsigned long long)(vat / 100),
             (unsigned long long)(vat % 100));
    w.line(z, text);
    // Fixed to match the four rounds of the receipt loop; change both together.
    snprintf(text, sizeof text, "RECEIPTS %38u", 4u);
    w.line(z, text);
    w.line(z, "================================================");
    uint8_t* r = index.data() + 16 * k;
    memset(r, 0, 16);
    put16(r, kJournalTag);
    put16(r + 2, z);
    // Day in bits 0 to 4, month in 5 to 8 and the two-digit year from bit 9: 4 March 24 packs to
    // 0x3064.
    put16(r + 4, day | month << 5 | year << 9);
    put32(r + 6, first);
    put32(r + 10, w.count - first);
  }
  set_block(d, kJournalIndex, index);
}

// ---- firmware and web application -------------------------------------------------------

void fill_firmware(Device& d) {
  // A fixed seed makes the image identical on every format.
  uint32_t seed = 0x4B565457;
  constexpr uint32_t kBlocks = 96;
  for (uint32_t b = 0; b < kBlocks; b++) {
    Block blk;
    for (size_t i = 0; i < kBlockSize; i += 4) put32(blk.data() + i, xorshift(&seed));
    // The header replaces the first 64 bytes only after the block is filled, so the generated data
    // behind it does not depend on the header.
    if (b == 0) {
      memset(blk.data(), 0, 64);
      memcpy(blk.data(), "KVFW", 4);
      blk[4] = uint8_t(kLayout.vermajor);
      blk[5] = uint8_t(kLayout.verminor);
      put32(blk.data() + 8, kBlocks * kBlockSize);
      // Repeats the version as plain text, so it has to be changed by hand along with the numbers
      // in build_layout.
      put_text(blk.data() + 16, 32, "K7 3.12 build 2024-02-14");
    }
    set_block(d, kFirmwareBase + b, blk);
  }
}

struct FsImage {
  // Reserves the image header, which finish fills in once the size and the number of files are
  // known.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);
  uint16_t entries = 0;
  // Takes the page texts; a string literal converts without its closing zero, so the stored size
  // is the text alone.
  void add(const char* name, const std::string& data) {
    add(name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  void add(const char* name, const uint8_t* data, size_t n) {
    uint8_t h[32] = {};
    put16(h, 0xDEAD);
    put_text(h + 4, 24, name);
    put32(h + 28, uint32_t(n));
    // Each file is its 32-byte header followed directly by the data, with no padding. The data
    // must not point into this image, as the insertion may move it.
    bytes.insert(bytes.end(), h, h + 32);
    bytes.insert(bytes.end(), data, data + n);
    entries++;
  }
  std::vector<uint8_t> finish() {
    put32(bytes.data(), 0xFEED);
    // Counts the extra byte appended below, while the next field gives the size without it.
    put32(bytes.data() + 4, uint32_t(bytes.size()) + 1);
    put32(bytes.data() + 8, uint32_t(bytes.size()));
    put16(bytes.data() + 12, entries);
    put16(bytes.data() + 14, 0);
    // Works on a copy, so the extra byte never becomes part of the image itself.
    std::vector<uint8_t> media = bytes;
    media.push_back(0);  // the byte that follows the image when the tool writes one
    return media;
  }
};

// A stand-in for an icon sheet: JPEG framing around deterministic data.
std::vector<uint8_t> icon_file(unsigned set, size_t size) {
  static const uint8_t kHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                  0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> f(kHead, kHead + sizeof kHead);
  char comment[32];
  int n = snprintf(comment, sizeof comment, "Kavro icon set %u", set);
  f.push_back(0xFF);
  f.push_back(0xFE);
  f.push_back(0);
  // A segment's length includes its own two bytes: the 16 characters of "Kavro icon set 1" give
  // 18.
  f.push_back(uint8_t(n + 2));
  f.insert(f.end(), comment, comment + n);
  // Each set has its own data. The remainder by 0xFE keeps 0xFF out of the filler, so no marker
  // appears before the closing one.
  uint32_t seed = 0x1C0 + set;
  while (f.size() < size - 2) f.push_back(uint8_t(xorshift(&seed) % 0xFE));
  // Takes the two bytes the loop left free, so the file is exactly the size asked for, provided
  // that size has room for the head, the comment and this marker.
  f.push_back(0xFF);
  f.push_back(0xD9);
  return f;
}

void fill_webapp(Device& d) {
  FsImage img;
  img.add("index.html",
          "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
          "<title>Kavro Web Office</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n"
          "<script src=\"kavro.js\"></script>\n</head>\n<body onload=\"kavro.start()\">\n"
          "<div id=\"top\"><img src=\"logo.jpg\" alt=\"Kavro\"> Web Office</div>\n"
          "<ul id=\"menu\">\n<li><a href=\"items.html\">Items</a></li>\n"
          "<li><a href=\"tables.html\">Tables</a></li>\n"
          "<li><a href=\"reports.html\">Reports</a></li>\n</ul>\n"
          "<div id=\"content\">Loading...</div>\n</body>\n</html>\n");
  img.add("style.css",
          "body { font-family: sans-serif; margin: 0; background: #f4f1ea; }\n"
          "#top { background: #3b2a1e; color: #fff; padding: 8px 12px; font-size: 20px; }\n"
          "#menu { list-style: none; margin: 0; padding: 0; background: #6b4f3a; }\n"
          "#menu li { display: inline-block; }\n"
          "#menu a { color: #fff; padding: 8px 14px; display: block; text-decoration: none; }\n"
          ".icon { width: 64px; height: 64px; background-image: url(icons1.jpg); }\n"
          ".icon.drinks { background-image: url(icons2.jpg); }\n"
          ".icon.food { background-image: url(icons3.jpg); }\n"
          ".icon.sweets { background-image: url(icons4.jpg); }\n");
  img.add("kavro.js",
          "var kavro = {\n  start: function () { kavro.load('items'); },\n"
          "  load: function (what) {\n    var x = new XMLHttpRequest();\n"
          "    x.onload = function () { kavro.show(what, JSON.parse(x.responseText)); };\n"
          "    x.open('GET', '/api/' + what); x.send();\n  },\n"
          "  show: function (what, rows) {\n    var html = '<table>';\n"
          "    rows.forEach(function (r) { html += '<tr><td>' + r.code + '</td><td>' + r.name +"
          " '</td><td>' + r.price + '</td></tr>'; });\n"
          "    document.getElementById('content').innerHTML = html + '</table>';\n  }\n};\n");
  img.add("items.html",
          "<!DOCTYPE html>\n<html><head><title>Items</title>"
          "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"kavro.js\"></script></head>\n"
          "<body onload=\"kavro.load('items')\"><div id=\"content\"></div></body></html>\n");
  img.add("tables.html",
          "<!DOCTYPE html>\n<html><head><title>Tables</title>"
          "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"kavro.js\"></script></head>\n"
          "<body onload=\"kavro.load('tables')\"><div id=\"content\"></div></body></html>\n");
  img.add("reports.html",
          "<!DOCTYPE html>\n<html><head><title>Reports</title>"
          "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"kavro.js\"></script></head>\n"
          "<body onload=\"kavro.load('z')\"><div id=\"content\"></div></body></html>\n");
  static const size_t kIconSizes[4] = {3072, 2560, 3584, 2048};
  // These names must match the url() entries in style.css, as logo.jpg must match the one in
  // index.html.
  for (unsigned s = 1; s <= 4; s++) {
    char name[24];
    snprintf(name, sizeof name, "icons%u.jpg", s);
    std::vector<uint8_t> f = icon_file(s, kIconSizes[s - 1]);
    img.add(name, f.data(), f.size());
  }
  std::vector<uint8_t> logo = icon_file(0, 1024);
  img.add("logo.jpg", logo.data(), logo.size());
  // Comes after the last add, since the header records the final size and file count.
  d.fs_media = img.finish();
}

}  // namespace

const Layout& demo_layout(bool full) { return full ? kFullLayout : kLayout; }

std::vector<uint8_t> demo_catalogue(bool full) {
  const Layout& layout = demo_layout(full);
  // Bytes that are not set below stay zero. The 23 entries of 18 bytes from offset 40 need at
  // least 454 bytes.
  std::vector<uint8_t> c(kCatalogueSize, 0);
  c[0] = kCatalogueId;
  c[1] = layout.vermajor;
  c[2] = layout.verminor;
  c[5] = 23;
  put32(&c[14], layout.cfgbase);
  put32(&c[18], layout.mapbase);
  put32(&c[22], layout.hdrbase);
  put32(&c[26], layout.tblbase);
  put16(&c[34], layout.statrecs);
  for (int e = 0; e < 23; e++) {
    const LayoutRecord& r = layout.records[e];
    uint8_t* p = &c[40 + 18 * e];
    put32(p, r.base);
    put16(p + 4, r.usedrecs);
    put16(p + 6, r.maxrecs);
    p[8] = r.blockrecs;
    // Starts at an odd offset, so the field cannot be written through a 16-bit pointer.
    put16(p + 9, r.recsize);
    p[13] = r.mapblocks;
    put32(p + 14, r.statmapbase);
  }
  return c;
}

std::array<uint8_t, kRecordSize> demo_record(int index, uint32_t ip) {
  std::array<uint8_t, kRecordSize> r{};
  // Copied as it lies in memory, unlike the numbers that go through put32.
  memcpy(r.data(), &ip, 4);
  static const uint8_t kMac[5] = {0x02, 0x4B, 0x56, 0x10, 0x00};  // locally administered
  memcpy(r.data() + 4, kMac, 5);
  // One byte, so addresses repeat after 256 devices.
  r[9] = uint8_t(index + 1);
  char serial[32];
  snprintf(serial, sizeof serial, "KV7-2403-%06d", 100231 + index);
  put_text(r.data() + 10, 32, serial);
  // Mixes in the device's index, so the rest of the record differs between devices but stays the
  // same on every run for one.
  uint32_t seed = 0x9E3779B9u ^ uint32_t(index + 1) * 0x85EBCA6Bu;
  for (size_t i = 42; i < kRecordSize; i++) r[i] = uint8_t(xorshift(&seed));
  return r;
}

void device_format(Device& d, int index, uint32_t ip, bool blank, bool full) {
  // Blank wins over full: a blank terminal gets the ordinary catalogue. The catalogue below must
  // be built with the same condition, or its counts would not match the stored records.
  const Layout& layout = demo_layout(full && !blank);
  d.ip = ip;
  // Formatting starts from nothing, so blocks of an earlier, fuller terminal cannot survive in
  // places that this one leaves unwritten.
  d.blocks.clear();
  d.fs_media.clear();
  d.catalogue = demo_catalogue(full && !blank);
  d.record = demo_record(index, ip);
  d.clock_offset = 0;
  // A blank terminal still has its address, catalogue and identity record, but no blocks and no
  // web files.
  if (blank) return;
  for (int e = 8; e < 23; e++) fill_database(d, layout, e);
  for (int e = 0; e < 8; e++) fill_statistics(d, layout, e);
  // Takes no layout, like the tables, journal and firmware, because nothing it writes depends on
  // how full the terminal is.
  fill_configuration(d);
  fill_headers(d, layout);
  fill_tables(d);
  fill_journal(d);
  fill_firmware(d);
  fill_webapp(d);
}

}  // namespace kavrosim

// Fuzz target: the LAN operations over the scripted endpoint: the scan (lan_scan_run) against
// any datagrams terminals answer its sweeps with, and the settings update (lan_update_run) for
// the first row found, with the input's addresses.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "link/link_settings.h"
#include "ops/lan.h"
#include "script_net.h"

namespace {

constexpr int kRecord = sizeof(DeviceRecord);

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> g_answers;  // what answers every sweep, in order
std::vector<Bytes> g_records;  // the distinct records among them, in order
int g_sweeps;
Bytes g_update;                // the update request as sent
int g_update_status;           // -1: no reply

void on_send(uint32_t to, const uint8_t* req, size_t len) {
  FUZZ_CHECK(to == kNetBroadcast);
  if (len == 2 && req[1] == 0x3C) {
    ++g_sweeps;
    uint64_t at = net_now();
    for (const Bytes& a : g_answers) net_arrive(at += 20, 0x0A00007F, a.data(), a.size());
    return;
  }
  g_update.assign(req, req + len);
  if (g_update_status < 0) return;
  const uint8_t reply[2] = {'~', static_cast<uint8_t>(g_update_status)};
  net_arrive(net_now() + 300, 0x0500007F, reply, sizeof reply);
}

}  // namespace

// The table must hold each distinct record once, in the order they first came, up to its 100
// rows; the update must refuse a mask that is not a run of ones from the top and a gateway
// outside the new address's network without sending anything, and otherwise carry the first
// row's product ID and the input's addresses, and report what the reply says.
//
// Layout of an input: the update's reply (bit 7: none; else the status) and its three
// addresses (12 bytes), then the sweeps' datagrams, each a byte of kind and length and, for
// a record, its 74 bytes: kind 0 a record, 1 a datagram of fewer than 76 bytes, 2 one not
// marked as a reply, 3 one longer than any the transport keeps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  g_update_status = data[0] & 0x80 ? -1 : data[0];
  uint32_t addresses[3];
  memcpy(addresses, data + 1, sizeof addresses);
  g_answers.clear();
  g_records.clear();
  for (size_t at = 13; at < size && g_answers.size() < 400;) {
    const uint8_t kind = data[at++];
    Bytes d;
    switch (kind & 3) {
      case 0: {
        d = {'~', static_cast<uint8_t>(kind >> 2)};
        for (int i = 0; i < kRecord; ++i) d.push_back(at < size ? data[at++] : static_cast<uint8_t>(i));
        const Bytes record(d.begin() + 2, d.end());
        bool known = false;
        for (const Bytes& r : g_records) known |= r == record;
        if (!known) g_records.push_back(record);
        break;
      }
      case 1:
        d.assign((kind >> 2) % (2 + kRecord), '~');
        break;
      case 2:
        d.assign(2 + kRecord, kind);
        d[0] = 0xE7;  // a request's marker
        break;
      case 3:
        d.assign(513 + kind, '~');
        break;
    }
    g_answers.push_back(d);
  }
  link_reset_endpoint();
  net_reset(on_send);
  g_sweeps = 0;

  Told told;
  auto table = std::make_unique<DeviceTable>();
  table->count = 4242;
  FUZZ_CHECK(lan_scan_run(table.get(), told) == Outcome::done);
  FUZZ_CHECK(told.busy_ends == 1 && g_sweeps == 8 && !told.waiting_up());
  const size_t kept = g_records.size() < static_cast<size_t>(kMaxDevices) ? g_records.size() : kMaxDevices;
  FUZZ_CHECK(table->count == kept);
  for (size_t i = 0; i < kept; ++i) FUZZ_CHECK(memcmp(table->rec[i].bytes, g_records[i].data(), kRecord) == 0);
  char said[48];
  snprintf(said, sizeof said, "mp_scan: %zu devices responded", kept);
  FUZZ_CHECK(told.lines.back() == said);
  FUZZ_CHECK(told.has("mp_scan: device table full, further devices ignored") == (g_records.size() > kept));

  LanUpdateRequest update;
  if (table->count) memcpy(update.product_id, table->rec[0].bytes + kProductIdOffset, kProductIdSize);
  update.address = addresses[0];
  update.mask = addresses[1];
  update.gateway = addresses[2];
  told.clear();
  g_update.clear();
  const Outcome outcome = lan_update_run(update, told);
  // The mask's ones counted from its top bit must be all of them; the gateway must agree with
  // the new address in every bit the mask keeps.
  const uint8_t* m = data + 5;
  const uint32_t mask = uint32_t{m[0]} << 24 | uint32_t{m[1]} << 16 | uint32_t{m[2]} << 8 | m[3];
  int ones = 0;
  while (ones < 32 && (mask >> (31 - ones) & 1)) ++ones;
  const bool bad_mask = ones == 0 || mask != (ones == 32 ? ~0u : ~(~0u >> ones));
  const bool outside = ((addresses[0] ^ addresses[2]) & addresses[1]) != 0;
  if (bad_mask || outside) {
    FUZZ_CHECK(outcome == Outcome::failed && g_update.empty() && told.boxes == 1);
    FUZZ_CHECK(told.has_start(bad_mask ? "box: Invalid MASK specified: "
                                       : "box: Invalid gateway IP address specified: "));
    return 0;
  }
  FUZZ_CHECK(g_update.size() == 2 + 76 && g_update[1] == 0x3A);
  FUZZ_CHECK(memcmp(g_update.data() + 2, update.product_id, kProductIdSize) == 0);
  FUZZ_CHECK(memcmp(g_update.data() + 2 + kProductIdSize, addresses, sizeof addresses) == 0);
  const bool done = g_update_status > 0;
  FUZZ_CHECK(outcome == (done ? Outcome::done : Outcome::failed));
  FUZZ_CHECK(told.boxes == 1);
  FUZZ_CHECK(told.lines.back() == (done ? "box: LAN configuration sent, you need to restart the device"
                                        : "box: Failed updating LAN configuration in device.."));
  return 0;
}

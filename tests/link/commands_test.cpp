// The device command set against the simulated terminal: request layouts, the
// success rule and failure lines of every operation, block halves, the catalogue
// identifier and replies shorter or longer than what a command copies out.
#include <cstring>

#include "common/capture.h"
#include "link/commands.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"

using kavrosim::Fault;
using kavrosim::FaultKind;
using Lines = std::vector<std::string>;

namespace {

// The first argument is taken by value and extended, so calls can be nested to build a datagram
// from its head, a block of data and a tail.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Byte i is seed + 13 * i modulo 256, so pattern(4, 1) is 1, 14, 27, 40. Because 13 * 256 is a
// multiple of 256 the sequence repeats after 256 bytes, and the two halves of a 512-byte pattern
// are equal. A test that needs different halves has to fill its own block.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// skip lets that many matching requests through before the fault applies, and count limits how
// often it does. With count 1 and skip 1 on a block command, the low half is answered normally and
// the high half alone is hit. The default of -1 lasts through all three tries of a request.
Fault make_fault(int command, FaultKind kind, int count = -1, int skip = 0) {
  Fault f;
  f.command = command;
  f.kind = kind;
  f.count = count;
  f.skip = skip;
  return f;
}

const uint32_t kTarget = ip("127.0.0.5");
// The values here must stay above kOps: globals in one source file are initialised in order of
// definition, and the table copies kBlockData and kPid into its expected datagrams.
const Bytes kBlockData = pattern(512, 1);
const Bytes kFsData = {1, 2, 3, 4};
const Bytes kComData = {'a', 'b', 'c'};
// The first three bytes are the date and the last three the time.
const uint8_t kClock[6] = {15, 6, 26, 10, 20, 30};
const Bytes kPid = pattern(64, 0xA0);
// The commands under test write at most 512 bytes here, so the tail past them shows an overrun. It
// is a global because the calls in the tables are plain function pointers, whose lambdas cannot
// capture a local buffer.
uint8_t g_out[600];
uint8_t g_count;

// Takes a target only to fit the signature in OpCase and ignores it: this command is broadcast,
// and the product identifier in the request says which device is meant. The fixture gives that
// identifier to the simulated device.
bool lan_config(uint32_t) {
  return set_lan_config(kPid.data(), ip("127.0.0.50"), ip("255.255.255.0"), ip("127.0.0.254"));
}

// One row drives three tests: a normal answer, no answer, and an answer with status 0.
struct OpCase {
  const char* name;
  uint8_t code;
  bool (*call)(uint32_t target);
  std::vector<Bytes> sent;  // the datagrams of a successful call
  const char* no_reply;     // the line after the transport's own
  const char* refused;      // the line for status 0; null: status 0 is a success
  // Decides three things in the tests: the address expected in the transport's lines, whether a
  // fault is set on one device or on all, and whether the line naming the address to check is
  // expected.
  bool broadcast;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside the type.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// Every datagram starts with 0xE7 and the command code. Block numbers, offsets and sizes follow as
// four bytes, lowest first: block 0x1234 is 34 12 00 00 and a size of 480 is E0 01 00 00. A block
// travels as two halves of 256 bytes, told apart by the last byte of the head, 0 or 1. IP
// addresses keep the order in which they are written.
const OpCase kOps[] = {
    {"read_block", 0x43, [](uint32_t t) { return read_block(t, 0x12, g_out); },
     {{0xE7, 0x43, 0x12, 0, 0, 0, 0}, {0xE7, 0x43, 0x12, 0, 0, 0, 1}},
     "-- Failed sending command for L-block 0x0012", "-- Failed reading L-block 0x0012", false},
    {"write_block", 0x44, [](uint32_t t) { return write_block(t, 0x12, kBlockData.data()); },
     {cat({0xE7, 0x44, 0x12, 0, 0, 0, 0}, Bytes(kBlockData.begin(), kBlockData.begin() + 256)),
      cat({0xE7, 0x44, 0x12, 0, 0, 0, 1}, Bytes(kBlockData.begin() + 256, kBlockData.end()))},
     "-- Failed sending command for L-block 0x0012", "-- Failed writting L-block 0x0012", false},
    {"erase_block", 0x52, [](uint32_t t) { return erase_block(t, 0x1234); },
     {{0xE7, 0x52, 0x34, 0x12, 0, 0}},
     "-- Failed sending command for erase block 0x1234", "-- Failed erasing L-block 0x1234", false},
    {"read_fs_block", 0x3F, [](uint32_t t) { return read_fs_block(t, 0x10203, 480, g_out); },
     {{0xE7, 0x3F, 0x03, 0x02, 0x01, 0, 0xE0, 0x01, 0, 0}},
     "-- Failed reading block (err=0)", "-- Failed reading block (err=0)", false},
    {"write_fs_block", 0x40, [](uint32_t t) { return write_fs_block(t, 0x100, 4, kFsData.data()); },
     {{0xE7, 0x40, 0, 0x01, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}},
     "-- Failed writting block (err:0)", "-- Failed writting block (err:0)", false},
    {"mount_fs", 0x42, [](uint32_t t) { return mount_fs(t); }, {{0xE7, 0x42}},
     "-- Failed mounting fs (err:0)", "-- Failed mounting fs (err:0)", false},
    {"get_database_info", 0x47, [](uint32_t t) { return get_database_info(t, g_out); },
     {{0xE7, 0x47}}, "-- Request database info failed", "-- Request database info failed", false},
    {"read_clock", 0x48, [](uint32_t t) { return read_clock(t, g_out); }, {{0xE7, 0x48}},
     "-- Failed reading rtc (err:0)", "-- Failed reading rtc (err:0)", false},
    {"write_clock", 0x49, [](uint32_t t) { return write_clock(t, kClock); },
     {{0xE7, 0x49, 15, 6, 26, 10, 20, 30}},
     "-- Failed writting rtc (err:0)", "-- Failed writting rtc (err:0)", false},
    {"com_receive", 0x4A, [](uint32_t t) { return com_receive(t, 2, g_out, &g_count); },
     {{0xE7, 0x4A, 2}}, "-- Failed receiving data from COM port (err:0)",
     "-- Failed receiving data from COM port (err:0)", false},
    {"com_send", 0x4B, [](uint32_t t) { return com_send(t, 3, 3, kComData.data()); },
     {{0xE7, 0x4B, 3, 3, 'a', 'b', 'c'}}, "-- Failed sending data to COM port (err:0)",
     "-- Failed sending data to COM port (err:0)", false},
    {"com_send_nothing", 0x4B, [](uint32_t t) { return com_send(t, 2, 0, nullptr); },
     {{0xE7, 0x4B, 2, 0}}, "-- Failed sending data to COM port (err:0)",
     "-- Failed sending data to COM port (err:0)", false},
    {"com_flush", 0x4C, [](uint32_t t) { return com_flush(t, 1); }, {{0xE7, 0x4C, 1}},
     "-- Failed flushing com port (err:0)", "-- Failed flushing com port (err:0)", false},
    {"print_test", 0x4D, [](uint32_t t) { return print_test(t); }, {{0xE7, 0x4D}},
     "-- Failed issuing print test (err:0)", "-- Failed issuing print test (err:0)", false},
    {"disable_devices", 0x4E, [](uint32_t t) { return disable_devices(t, 0); }, {{0xE7, 0x4E, 0}},
     "-- Failed disabling devices (err:0)", "-- Failed disabling devices (err:0)", false},
    {"mount_databases", 0x4F, [](uint32_t t) { return mount_databases(t); }, {{0xE7, 0x4F}},
     "-- Failed mounting databases (err:0)", "-- Failed mounting databases (err:0)", false},
    {"erase_journal", 0x51, [](uint32_t t) { return erase_journal(t); }, {{0xE7, 0x51}},
     "-- Failed erasing e/j (err:0)", "-- Failed erasing e/j (err:0)", false},
    {"clear_ram", 0x53, [](uint32_t t) { return clear_ram(t); }, {{0xE7, 0x53}},
     "-- Failed clearing RAM (err:0)", "-- Failed clearing RAM (err:0)", false},
    {"jumper_request", 0x54, [](uint32_t t) { return jumper_request(t, 0x05); }, {{0xE7, 0x54, 5}},
     "-- Failed sending JP request (err:0)", nullptr, false},
    {"force_firmware_update", 0x56, [](uint32_t t) { return force_firmware_update(t); },
     {{0xE7, 0x56, 0x4B, 0x56, 0x46, 0x55}},
     "-- Failed sending command for forcing firmware update", "-- Failed forcing firmware update",
     false},
    {"buzzer_test", 0x57, [](uint32_t t) { return buzzer_test(t); }, {{0xE7, 0x57}},
     "-- Buzzer test failed (err:0)", "-- Buzzer test failed (err:0)", false},
    {"set_lan_config", 0x3A, lan_config,
     {cat(cat({0xE7, 0x3A}, kPid), {127, 0, 0, 50, 255, 255, 255, 0, 127, 0, 0, 254})},
     "-- Failed setting LAN configuration (err:0)", "-- Failed setting LAN configuration (err:0)",
     true},
};

}  // namespace

// Each test starts with a device that answers to kPid and a destination buffer full of 0xAA.
class Commands : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // The whole record is read, patched and written back, so only the product identifier changes
    // and the rest stays as LinkTest set it up.
    Bytes record = sim().device_record(kDev5);
    std::copy(kPid.begin(), kPid.end(), record.begin() + kProductIdOffset);
    sim().set_device_record(kDev5, record);
    // 0xAA marks bytes that no command has written; out_untouched relies on this fill.
    memset(g_out, 0xAA, sizeof g_out);
  }
  // Checks from the given index to the end of the buffer. Passing the number of bytes a command
  // should have copied proves that it stopped there; passing nothing proves that it wrote nothing.
  bool out_untouched(size_t from = 0) {
    for (size_t i = from; i < sizeof g_out; ++i)
      if (g_out[i] != 0xAA) return false;
    return true;
  }
};

class CommandTable : public Commands, public ::testing::WithParamInterface<OpCase> {
 protected:
  const char* address() const { return GetParam().broadcast ? "255.255.255.255" : "127.0.0.5"; }
  // A broadcast reaches all the devices, so the fault has to be set on each of them; otherwise one
  // without it could still answer.
  void fault(FaultKind kind) {
    if (GetParam().broadcast)
      fault_all(make_fault(GetParam().code, kind));
    else
      sim().add_fault(kDev5, make_fault(GetParam().code, kind));
  }
};

TEST_P(CommandTable, SendsItsLayoutAndSucceedsOnAnAnswer) {
  // Block 0x12 holds different halves, so that neither reply repeats the one before it (a
  // repeat is asked for again, and would be a datagram more).
  Bytes block(512);
  // The term (i >> 8) * 3 adds 3 to each byte of the second half: byte 0 is 1 and byte 256 is 1280
  // + 3 + 1 = 1284, which is 4 modulo 256.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 5 + (i >> 8) * 3 + 1);
  sim().set_block(kDev5, 0x12, block);
  EXPECT_TRUE(GetParam().call(kTarget));
  // The comparison covers number and order as well as content, so a needless retry or a swapped
  // pair of halves fails here too.
  EXPECT_EQ(datagrams(kDev5), GetParam().sent);
  EXPECT_EQ(log(), Lines{});
  if (GetParam().broadcast) {
    EXPECT_TRUE(sim().requests(kDev5).at(0).broadcast);
  }
}

TEST_P(CommandTable, NoReplyGivesTheTransportLinesThenItsOwn) {
  fault(FaultKind::no_answer);
  EXPECT_FALSE(GetParam().call(kTarget));
  // Three tries give two of these lines, because only the first two timeouts are followed by
  // another try.
  const std::string retry = mp_line(address(), "timeout, retying");
  Lines want{retry, retry, mp_line(address(), "failed, out of retries")};
  // The plain line for the person at the window names the address to check; a broadcast has none.
  if (!GetParam().broadcast)
    want.push_back(std::string("No answer from ") + address() +
                   ". Check the Device IP field, the cable and that the device is on.");
  want.push_back(GetParam().no_reply);
  EXPECT_EQ(log(), want);
  // Three tries of the first datagram and nothing after: a block's high half is
  // never asked for once the low half failed.
  EXPECT_EQ(datagrams(kDev5), std::vector<Bytes>(3, GetParam().sent[0]));
}

// Status 0 is still an answer, so the transport neither retries nor logs. One datagram goes out,
// and for a block command that means the high half is not tried after the low one was refused.
TEST_P(CommandTable, StatusZeroIsARefusal) {
  fault(FaultKind::status_zero);
  const bool ok = GetParam().call(kTarget);
  // A null line marks jumper_request, which succeeds on any answer whatever its status.
  if (GetParam().refused) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(log(), Lines{GetParam().refused});
    EXPECT_EQ(datagrams(kDev5).size(), 1u);
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(log(), Lines{});
  }
}

INSTANTIATE_TEST_SUITE_P(Every, CommandTable, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });

// Each read is compared with the simulator's own copy of the data, and for most of them the rest
// of the buffer must still hold the fill.
TEST_F(Commands, ReadsHandBackWhatTheDeviceHolds) {
  const Bytes block = pattern(512, 9);
  sim().set_block(kDev5, 0x12, block);
  ASSERT_TRUE(read_block(kTarget, 0x12, g_out));
  EXPECT_EQ(Bytes(g_out, g_out + 512), block);
  EXPECT_TRUE(out_untouched(512));

  const Bytes media = sim().fs_media(kDev5);
  // The range used below ends at 0x200 + 480 = 992 bytes; a smaller medium would put the iterators
  // past its end, so the test stops here first.
  ASSERT_GE(media.size(), 0x200u + 480u);
  // The block read before this left 512 bytes in the buffer, so it is filled again for the next
  // check of untouched bytes.
  memset(g_out, 0xAA, sizeof g_out);
  ASSERT_TRUE(read_fs_block(kTarget, 0x200, 480, g_out));
  EXPECT_EQ(Bytes(g_out, g_out + 480), Bytes(media.begin() + 0x200, media.begin() + 0x200 + 480));
  EXPECT_TRUE(out_untouched(480));

  const Bytes catalogue = sim().catalogue(kDev5);
  memset(g_out, 0xAA, sizeof g_out);
  ASSERT_TRUE(get_database_info(kTarget, g_out));
  EXPECT_EQ(Bytes(g_out, g_out + catalogue.size()), catalogue);

  ASSERT_TRUE(write_clock(kTarget, kClock));
  memset(g_out, 0xAA, sizeof g_out);
  ASSERT_TRUE(read_clock(kTarget, g_out));
  EXPECT_EQ(Bytes(g_out, g_out + 3), Bytes(kClock, kClock + 3));  // the date; seconds run on
  EXPECT_TRUE(out_untouched(6));
  EXPECT_EQ(log(), Lines{});
}

// Here the effect on the device is checked rather than the datagram: stored blocks, media bytes
// and the last arguments the simulator recorded.
TEST_F(Commands, WritesAndActionsReachTheDevice) {
  ASSERT_TRUE(write_block(kTarget, 0x77, kBlockData.data()));
  EXPECT_EQ(sim().block(kDev5, 0x77), kBlockData);
  ASSERT_TRUE(erase_block(kTarget, 0x77));
  // An erased block reads as 0xFF throughout, so none of the data written just before may remain.
  EXPECT_EQ(sim().block(kDev5, 0x77), Bytes(512, 0xFF));

  ASSERT_TRUE(write_fs_block(kTarget, 0x100, 4, kFsData.data()));
  const Bytes media = sim().fs_media(kDev5);
  ASSERT_GE(media.size(), 0x104u);
  EXPECT_EQ(Bytes(media.begin() + 0x100, media.begin() + 0x104), kFsData);

  ASSERT_TRUE(force_firmware_update(kTarget));
  ASSERT_TRUE(jumper_request(kTarget, 0x05));
  ASSERT_TRUE(lan_config(0));
  const auto acts = sim().actions(kDev5);
  EXPECT_EQ(acts.last_guard, kFirmwareUpdateGuard);
  EXPECT_EQ(acts.last_jumper, 0x05);
  EXPECT_EQ(acts.lan_ip, ip("127.0.0.50"));
  EXPECT_EQ(acts.lan_mask, ip("255.255.255.0"));
  EXPECT_EQ(acts.lan_gateway, ip("127.0.0.254"));

  // With loopback on, what is sent to the port comes back from it, so the three bytes sent are
  // also what com_receive has to return, with a count of 3.
  sim().set_com_loopback(kDev5, 2, true);
  ASSERT_TRUE(com_send(kTarget, 2, 3, kComData.data()));
  ASSERT_TRUE(com_receive(kTarget, 2, g_out, &g_count));
  EXPECT_EQ(g_count, 3);
  EXPECT_EQ(Bytes(g_out, g_out + 3), kComData);
  EXPECT_EQ(log(), Lines{});
}

// The low half is answered and the high half refused. The low 256 bytes are already in the
// caller's buffer by then, so a false result does not mean that the buffer is unchanged.
TEST_F(Commands, ReadBlockRefusedOnItsHighHalf) {
  const Bytes block = pattern(512, 5);
  sim().set_block(kDev5, 0x12, block);
  sim().add_fault(kDev5, make_fault(0x43, FaultKind::status_zero, 1, 1));
  EXPECT_FALSE(read_block(kTarget, 0x12, g_out));
  EXPECT_EQ(log(), Lines{"-- Failed reading H-block 0x0012"});
  EXPECT_EQ(datagrams(kDev5), (std::vector<Bytes>{{0xE7, 0x43, 0x12, 0, 0, 0, 0},
                                                  {0xE7, 0x43, 0x12, 0, 0, 0, 1}}));
  EXPECT_EQ(Bytes(g_out, g_out + 256), Bytes(block.begin(), block.begin() + 256));
}

// A write that fails halfway is not undone: the device keeps the new low half. Both ways of
// failing are tried, silence and status 0, and each has its own line naming the H-block.
TEST_F(Commands, WriteBlockFailingOnItsHighHalf) {
  sim().add_fault(kDev5, make_fault(0x44, FaultKind::no_answer, -1, 1));
  EXPECT_FALSE(write_block(kTarget, 0x12, kBlockData.data()));
  // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "-- Failed sending command for H-block 0x0012");
  // The first fault has no limit on its count, so it has to go before the next one, or the high
  // half would still get no answer.
  sim().clear_faults(kDev5);
  capture().clear();
  sim().add_fault(kDev5, make_fault(0x44, FaultKind::status_zero, 1, 1));
  // Another block is used this time, so the low half found there can only come from this call and
  // not from the failed write to 0x12.
  EXPECT_FALSE(write_block(kTarget, 0x13, kBlockData.data()));
  EXPECT_EQ(log(), Lines{"-- Failed writting H-block 0x0013"});
  const Bytes stored = sim().block(kDev5, 0x13);
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 256),
            Bytes(kBlockData.begin(), kBlockData.begin() + 256));
}

struct NumberCase {
  uint32_t block;
  const char* line;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.line; }

class BlockNumbers : public Commands, public ::testing::WithParamInterface<NumberCase> {};

// A refused erase is enough to get the number printed. Short numbers are padded, so 0xAB becomes
// 0x00AB, and longer ones keep all their digits, as 0xABCDE does.
TEST_P(BlockNumbers, PrintedAsAtLeastFourUpperCaseHexDigits) {
  sim().add_fault(kDev5, make_fault(0x52, FaultKind::status_zero));
  EXPECT_FALSE(erase_block(kTarget, GetParam().block));
  EXPECT_EQ(log(), Lines{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Numbers, BlockNumbers,
                         ::testing::Values(NumberCase{0, "-- Failed erasing L-block 0x0000"},
                                           NumberCase{0xAB, "-- Failed erasing L-block 0x00AB"},
                                           NumberCase{0xABCDE, "-- Failed erasing L-block 0xABCDE"},
                                           NumberCase{0xFFFFFFFFu,
                                                      "-- Failed erasing L-block 0xFFFFFFFF"}),
                         [](const auto& info) {
                           // The longest name is "BlockFFFFFFFF", 13 characters and the
                           // terminator, which fits in 16.
                           char name[16];
                           snprintf(name, sizeof name, "Block%X", info.param.block);
                           return std::string(name);
                         });

// A reply payload of the wrong size, sent as the device's whole answer (status 1).
struct SizeCase {
  const char* name;
  uint8_t code;
  // There is no target parameter as in OpCase; the calls use kTarget and the global buffers
  // directly.
  bool (*call)();
  // Only the data: the test puts the two leading reply bytes in front of it.
  Bytes payload;
  bool result;
  Lines lines;
  size_t copied;    // bytes of the destination written on success
  int count;        // com_receive's count, -1: not checked
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const Bytes kCatalogueLike = cat({0x9E}, pattern(453, 3));  // 454 bytes
// Differs from the good catalogue only in its first byte, so the identifier alone must cause the
// refusal.
const Bytes kForeignCatalogue = cat({0x9F}, pattern(453, 3));
const char* const kWarning =
    "WARNING! FIRMWARE version not compatible with KAVRO TOOL version (Bad database info ID)";

// The size rules differ by command. A file-system read takes exactly the size asked for, so 99 and
// 300 bytes both fail for 100. The clock needs at least 6 bytes and ignores a seventh. com_receive
// takes what comes: 300 bytes are all copied, but the 8-bit count holds 300 - 256 = 44. The
// failures here end in 1 where those in kOps end in 0, because these replies carry status 1.
const SizeCase kSizes[] = {
    {"FsBlockOneShort", 0x3F, [] { return read_fs_block(kTarget, 0, 100, g_out); },
     pattern(99, 1), false, {"-- Failed reading block (err=1)"}, 0, -1},
    {"FsBlockExact", 0x3F, [] { return read_fs_block(kTarget, 0, 100, g_out); },
     pattern(100, 1), true, {}, 100, -1},
    // A longer reply answers another read (a leftover of an earlier one): never taken.
    {"FsBlockLonger", 0x3F, [] { return read_fs_block(kTarget, 0, 100, g_out); },
     pattern(300, 1), false, {"-- Failed reading block (err=1)"}, 0, -1},
    {"ClockShort", 0x48, [] { return read_clock(kTarget, g_out); }, pattern(5, 2), false,
     {"-- Failed reading rtc (err:1)"}, 0, -1},
    {"ClockLonger", 0x48, [] { return read_clock(kTarget, g_out); }, pattern(7, 2), true, {}, 6,
     -1},
    {"ComFew", 0x4A, [] { return com_receive(kTarget, 1, g_out, &g_count); }, pattern(3, 4), true,
     {}, 3, 3},
    {"ComCountIsLow8Bits", 0x4A, [] { return com_receive(kTarget, 1, g_out, &g_count); },
     pattern(300, 4), true, {}, 300, 300 & 0xFF},
    {"CatalogueWhole", 0x47, [] { return get_database_info(kTarget, g_out); }, kCatalogueLike,
     true, {}, 454, -1},
    {"CatalogueCutShort", 0x47, [] { return get_database_info(kTarget, g_out); },
     Bytes(kCatalogueLike.begin(), kCatalogueLike.end() - 1), false,
     {kWarning, "-- Request database info failed"}, 0, -1},
    {"CatalogueBadIdentifier", 0x47, [] { return get_database_info(kTarget, g_out); },
     kForeignCatalogue, false, {kWarning, "-- Request database info failed"}, 0, -1},
    {"BlockHalfShort", 0x43, [] { return read_block(kTarget, 0x12, g_out); }, pattern(255, 5),
     false, {"-- Failed reading L-block 0x0012"}, 0, -1},
};

class ReplySizes : public Commands, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReplySizes, CopyOnlyWhatTheDestinationHoldsAndRefuseLess) {
  const SizeCase& c = GetParam();
  Fault f = make_fault(c.code, FaultKind::raw_reply);
  // 0x7E opens the reply and 0x01 is its status, so the device reports success and only the length
  // or content of the payload can make the command fail.
  f.raw = cat({0x7E, 0x01}, c.payload);
  sim().add_fault(kDev5, f);
  // A value that no case expects as its count, so com_receive must have stored the count itself.
  g_count = 0xEE;
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(log(), c.lines);
  // For a refused reply copied is 0: this compares two empty ranges, and the next check then
  // covers the whole buffer.
  EXPECT_EQ(Bytes(g_out, g_out + c.copied), Bytes(c.payload.begin(), c.payload.begin() + c.copied));
  EXPECT_TRUE(out_untouched(c.copied)) << "written beyond what it copied";
  if (c.count >= 0) {
    EXPECT_EQ(g_count, c.count);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplySizes, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// The same 300-byte reply serves both halves, so each must be its first 256 bytes. Copying all of
// it for the high half would write up to 256 + 300 = 556, which is inside the 600-byte buffer and
// is caught by the check of untouched bytes.
TEST_F(Commands, BlockHalvesLongerThan256CopyOnly256Each) {
  const Bytes payload = pattern(300, 6);
  Fault f = make_fault(0x43, FaultKind::raw_reply);
  f.raw = cat({0x7E, 0x01}, payload);
  sim().add_fault(kDev5, f);
  ASSERT_TRUE(read_block(kTarget, 0x12, g_out));
  const Bytes half(payload.begin(), payload.begin() + 256);
  EXPECT_EQ(Bytes(g_out, g_out + 512), cat(half, half));
  EXPECT_TRUE(out_untouched(512));
}

// The head of this command takes 10 bytes: 0xE7, the code, four for the offset and four for the
// size. With 502 bytes of data the datagram is exactly 512 long and goes out; 503 would make 513
// and is refused before anything is sent, so only the command's own line is logged.
TEST_F(Commands, FsWriteLongerThanADatagramIsRefusedUnsent) {
  const Bytes data(503, 0x11);
  EXPECT_FALSE(write_fs_block(kTarget, 0, 503, data.data()));
  EXPECT_EQ(log(), Lines{"-- Failed writting block (err:0)"});
  EXPECT_TRUE(datagrams(kDev5).empty());
  capture().clear();
  EXPECT_TRUE(write_fs_block(kTarget, 0, 502, data.data()));
  EXPECT_EQ(datagram(kDev5, 0).size(), 512u);
}

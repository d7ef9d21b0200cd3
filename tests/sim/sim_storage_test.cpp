// Storage that survives a restart, the start-up refusals, and the kavro-sim program as a
// person runs it: "ready" once bound, a clean stop on SIGTERM that saves its storage, several
// processes side by side on one port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "sim_client.h"

// POSIX leaves the declaration of environ to the program. SimProcess hands it to posix_spawn, so
// the child runs with the environment of the test.
extern char** environ;

using namespace simtest;

namespace {

// The process ID in the name keeps test runs side by side from sharing a file, and the unlink
// removes a leftover of an earlier run with the same ID, so a test starts without storage.
std::string temp_path(const char* tag) {
  char path[256];
  snprintf(path, sizeof path, "/tmp/kavro_sim_test_%s_%d.kvs", tag, int(getpid()));
  unlink(path);
  return path;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Three simulators use one file in turn: the first fills device 1 and saves, the second runs with
// a single device, and the third must find device 1 as the first left it. Each is stopped before
// the next starts, since they share the address and the file.
TEST(SimStorage, KeepsEverythingAcrossTwoInstances) {
  std::string path = temp_path("keep");
  kavrosim::Options o;
  o.first_ip = "127.0.0.21";
  o.devices = 2;
  o.storage = path;
  Bytes catalogue, record, media(1000, 0x3C);
  {
    kavrosim::Simulator a;
    uint16_t port = 0;
    ASSERT_TRUE(start_on_free_port(a, o, &port));
    Client client;
    // Half 1 covers bytes 256 to 511, so after the restart the first 256 bytes of the block have
    // to read 0xFF and the rest 0xA5.
    Bytes w = block_request(0x4321, 1);
    w.insert(w.end(), 256, 0xA5);
    ASSERT_TRUE(client.ask("127.0.0.22", port, 0x44, w));
    ASSERT_TRUE(client.ask("127.0.0.22", port, 0x49, {1, 2, 30, 3, 4, 5}));
    catalogue = a.catalogue(1);
    catalogue[1] = 9;
    a.set_catalogue(1, catalogue);
    a.set_fs_media(1, media);
    record = a.device_record(1);
    record[40] ^= 0x5A;
    a.set_device_record(1, record);
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));
  }
  {
    o.devices = 1;  // fewer devices: the second is kept in the file untouched
    o.blank = true;  // and stored content wins over a fresh format
    kavrosim::Simulator b;
    uint16_t port = 0;
    ASSERT_TRUE(start_on_free_port(b, o, &port));
    EXPECT_FALSE(b.used_blocks(0).empty());
    b.stop();
  }
  kavrosim::Simulator c;
  // o.blank is still true from the block above, so this start too has to prefer the stored content
  // over a blank format.
  o.devices = 2;
  uint16_t port = 0;
  ASSERT_TRUE(start_on_free_port(c, o, &port));
  Bytes block = c.block(1, 0x4321);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 256), Bytes(256, 0xFF));
  EXPECT_EQ(Bytes(block.begin() + 256, block.end()), Bytes(256, 0xA5));
  EXPECT_EQ(c.catalogue(1), catalogue);
  EXPECT_EQ(c.fs_media(1), media);
  EXPECT_EQ(c.device_record(1), record);
  EXPECT_EQ(c.clock(1)[2], 30) << "the set clock keeps running on";
  EXPECT_EQ(c.block(0, 0x4321), Bytes(512, 0xFF));
  c.stop();
  unlink(path.c_str());
}

TEST(SimStorage, RefusesAFileThatIsNotItsOwnAndLeavesItAlone) {
  std::string path = temp_path("foreign");
  { std::ofstream(path) << "not a storage file"; }
  kavrosim::Simulator sim;
  kavrosim::Options o;
  o.first_ip = "127.0.0.23";
  o.storage = path;
  uint16_t port = 0;
  EXPECT_FALSE(start_on_free_port(sim, o, &port));
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a storage file");
  unlink(path.c_str());
}

TEST(SimStart, RefusesAnAddressSomebodyHoldsAndNonLoopbackAddresses) {
  kavrosim::Simulator first, second, outside;
  kavrosim::Options o;
  o.first_ip = "127.0.0.24";
  uint16_t port = 0;
  ASSERT_TRUE(start_on_free_port(first, o, &port));
  // The first simulator keeps running, so its address and port stay taken during both starts of
  // the second.
  o.port = port;
  EXPECT_FALSE(second.start(o));
  o.first_ip = "127.0.0.25";
  EXPECT_FALSE(second.start(o)) << "another address of a port whose broadcasts are taken";
  o.first_ip = "10.0.0.5";
  // A fresh port leaves the address as the reason for the refusal; the old port is still held by
  // the first simulator and would be refused anyway.
  o.port = free_port();
  EXPECT_FALSE(outside.start(o));
  o.first_ip = "127.255.255.254";
  o.devices = 2;
  EXPECT_FALSE(outside.start(o)) << "the second device would sit on the broadcast address";
}

// Sharing is both sides' choice: sharing simulators hear a port's broadcasts together, and
// neither kind starts on a port whose broadcasts the other kind answers.
TEST(SimStart, SharingSimulatorsAndOneThatDoesNotNeverMeetOnAPort) {
  kavrosim::Options lone;
  lone.first_ip = "127.0.0.26";
  kavrosim::Simulator owner;
  uint16_t port = 0;
  ASSERT_TRUE(start_on_free_port(owner, lone, &port));
  kavrosim::Options sharing;
  sharing.port = port;
  sharing.share_port = true;
  sharing.first_ip = "127.0.0.27";
  kavrosim::Simulator joiner;
  EXPECT_FALSE(joiner.start(sharing)) << "a port whose broadcasts one simulator keeps";
  // With the owner gone the port is free, and the options that were just refused now succeed, so
  // it was the owner's presence that kept the joiner out.
  owner.stop();

  kavrosim::Simulator a, b;
  ASSERT_TRUE(a.start(sharing));
  sharing.first_ip = "127.0.0.28";
  ASSERT_TRUE(b.start(sharing));
  for (bool broadcast : {true, false}) {
    kavrosim::Options other = lone;
    other.port = port;
    other.broadcast = broadcast;
    kavrosim::Simulator late;
    EXPECT_FALSE(late.start(other)) << "broadcast " << broadcast;
  }
  Client client;
  client.send("127.255.255.255", port, Client::request(0x3C));
  std::vector<std::string> froms;
  for (const Datagram& d : client.receive_all(300)) froms.push_back(d.from);
  std::sort(froms.begin(), froms.end());
  EXPECT_EQ(froms, (std::vector<std::string>{"127.0.0.27", "127.0.0.28"}));
}

// kavro-sim as a child process with its stdout and stderr on pipes.
class SimProcess {
 public:
  // The child gets the write ends of two pipes as its stdout and stderr; the read ends stay here.
  // Failures are reported with EXPECT because the fatal ASSERT macros return from the function and
  // can't be used in a constructor.
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::string binary = KAVRO_BINARY_DIR "/sim/kavro-sim";
    std::vector<char*> argv{binary.data()};
    // posix_spawn takes mutable char pointers, so the arguments are copied. argv points into these
    // strings, which is why binary and copy must outlive the call and must not change once the
    // pointers are taken.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends. While it held them, a reader would see no end of file
    // after the child exits, and reads would run to their timeout.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    // A test that fails early can leave the child running with its address and port bound; killing
    // and reaping it here frees them. reaped_ prevents signalling a process ID that the system may
    // have given to another process by then.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // Everything on stdout until EOF or the time is up.
  std::string read_stdout(int timeout_ms, bool until_line = true) { return read(out_, timeout_ms, until_line); }
  std::string read_stderr(int timeout_ms) { return read(err_, timeout_ms, false); }
  // The exit status, or -1 when it has not ended in time.
  int wait_exit(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // Death by a signal gives 128 plus its number, as shells do: 137 for SIGKILL, which can't
        // be taken for a clean 0 or for the -1 of a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  // Returns at end of file, at the deadline or, with until_line, after the chunk that completes a
  // line. Text behind the newline in that chunk is returned too, so comparing with "ready\n" also
  // catches extra output that came with it. What has been read is gone from the pipe, and a later
  // call returns just what follows.
  static std::string read(int fd, int timeout_ms, bool until_line) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
      if (until_line && text.find('\n') != std::string::npos) break;
    }
    return text;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
};

TEST(KavroSim, PrintsReadyServesAndSavesOnSigterm) {
  std::string path = temp_path("binary");
  uint16_t port = free_port();
  SimProcess p({"--ip", "127.0.0.31", "--devices", "2", "--port", std::to_string(port),
                "--storage", path, "--fault", "0x48:raw:short:dev=1"});
  // Requests sent before this line could meet a port that is not bound yet and be lost, so the
  // test waits for it.
  ASSERT_EQ(p.read_stdout(5000), "ready\n");
  Client client;
  client.send("127.255.255.255", port, Client::request(0x3C));
  EXPECT_EQ(client.receive_all(300).size(), 2u);
  auto clock0 = client.ask("127.0.0.31", port, 0x48);
  ASSERT_TRUE(clock0);
  EXPECT_EQ(clock0->bytes.size(), 8u);
  auto clock1 = client.ask("127.0.0.32", port, 0x48);
  ASSERT_TRUE(clock1);
  EXPECT_EQ(clock1->bytes, Bytes{0x7E}) << "the --fault option reached device 1 only";
  p.signal(SIGTERM);
  // Status 0 means that the program handled SIGTERM; had the signal killed it, wait_exit would
  // give 128 + 15 = 143.
  EXPECT_EQ(p.wait_exit(5000), 0);
  EXPECT_EQ(p.read_stdout(200, false), "") << "nothing but the one ready line";
  EXPECT_TRUE(exists(path));
  unlink(path.c_str());
}

// Terminals of one LAN in processes of their own: one port, an address each, and every one
// of them answers each broadcast scan once; an address already taken keeps a process out.
TEST(KavroSim, ProcessesShareAPortEachOnItsOwnAddress) {
  const uint16_t port = free_port();
  const std::vector<std::string> addresses = {"127.0.0.41", "127.0.0.42", "127.0.0.43"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (const std::string& ip : addresses) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--ip", ip, "--port", std::to_string(port)}));
    ASSERT_EQ(sims.back()->read_stdout(5000), "ready\n") << ip << ": " << sims.back()->read_stderr(200);
  }
  Client client;
  // The lambda returns a value, which rules out the ASSERT macros; hence the continue, which keeps
  // the byte checks off a reply too short for them. Sorting keeps duplicates, so a process that
  // answers twice makes the result differ from addresses, which is itself in ascending order.
  auto scan = [&]() -> std::vector<std::string> {
    client.send("127.255.255.255", port, Client::request(0x3C));
    std::vector<std::string> froms;
    for (const Datagram& d : client.receive_all(300)) {
      froms.push_back(d.from);
      EXPECT_EQ(d.port, port);
      EXPECT_EQ(d.bytes.size(), 76u) << "marker, status and the 74-byte record";
      if (d.bytes.size() != 76u) continue;
      EXPECT_EQ(d.bytes[0], 0x7E);
      EXPECT_EQ(d.bytes[1], 1);
      in_addr a;
      inet_pton(AF_INET, d.from.c_str(), &a);
      EXPECT_EQ(memcmp(d.bytes.data() + 2, &a, 4), 0) << "the record carries its process's address";
    }
    std::sort(froms.begin(), froms.end());
    return froms;
  };
  EXPECT_EQ(scan(), addresses) << "every process answers, each once";

  // A unicast reaches its own process only.
  auto reply = client.ask("127.0.0.42", port, 0x48);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->from, "127.0.0.42");
  EXPECT_TRUE(client.receive_all(200).empty());

  // A fourth on an address in use does not start, alone or as the second of its devices, and
  // the three go on answering.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--ip", "127.0.0.42"}, std::vector<std::string>{"--ip", "127.0.0.40", "--devices", "2"}}) {
    std::vector<std::string> with_port = args;
    with_port.insert(with_port.end(), {"--port", std::to_string(port)});
    SimProcess taken(with_port);
    EXPECT_EQ(taken.read_stdout(3000, false), "") << args[1];
    EXPECT_EQ(taken.wait_exit(3000), 1) << args[1];
    const std::string said = taken.read_stderr(500);
    EXPECT_NE(said.find("cannot bind " + (args.size() > 2 ? addresses[0] : addresses[1]) + ":" +
                        std::to_string(port) + ": Address already in use"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(scan(), addresses);
  for (auto& p : sims) {
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(5000), 0);
  }
}

// The message is a fragment to be found somewhere in stderr, so the rest of the wording may change
// without breaking the test.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* message;
};

TEST(KavroSim, RefusesBadStartsWithAMessage) {
  uint16_t port = free_port();
  int holder = socket(AF_INET, SOCK_DGRAM, 0);  // holds 127.0.0.33:port, as another program would
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.33", &a.sin_addr);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const Refusal cases[] = {
      {"non-loopback address", {"--ip", "192.168.1.180"}, "127.0.0.0/8"},
      {"address in use", {"--ip", "127.0.0.33", "--port", std::to_string(port)}, "cannot bind"},
      {"bad fault", {"--fault", "0x43:sideways"}, "cannot read fault"},
      {"storage folder missing", {"--ip", "127.0.0.34", "--port", std::to_string(port),
                                  "--storage", "/nonexistent-kavro/x.kvs"}, "cannot create"},
      {"unknown option", {"--colour"}, "unknown option"},
  };
  for (const Refusal& c : cases) {
    SimProcess p(c.args);
    EXPECT_EQ(p.read_stdout(3000, false), "") << c.what;
    int status = p.wait_exit(3000);
    // wait_exit gives -1 for a process that is still running, so the status must be positive and
    // not merely non-zero.
    EXPECT_GT(status, 0) << c.what;
    EXPECT_NE(p.read_stderr(500).find(c.message), std::string::npos) << c.what;
  }
  close(holder);
}

}  // namespace

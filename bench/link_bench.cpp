// Link throughput and idle cost against the simulated terminal on loopback:
// read_block beside a minimal lock-step client reading the same blocks, and the
// CPU one request to a never-answering device costs over its 6 seconds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/commands.h"
#include "lock_step.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "platform/net/udp.h"
#include "platform/ui/loop.h"
#include "sim.h"

namespace {

constexpr int kBlocks = 64;          // cycled through so the device does not serve one block
constexpr uint32_t kFirstBlock = 0x100;
constexpr int kAnswering = 0;        // 127.0.0.1
constexpr int kSilent = 1;           // 127.0.0.2

// Stays null until start_world has succeeded. The benchmarks use it without a check, so they may
// run only after that.
kavrosim::Simulator* g_sim = nullptr;
uint16_t g_device_port = 0;

uint32_t address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

bool start_world() {
  // Static because g_sim keeps its address after this function returns.
  static kavrosim::Simulator sim;
  for (uint16_t port = 39804; port < 39900; port += 2) {
    int probe = udp_create();
    bool free_port = probe != kUdpNoSocket && udp_bind_any(probe, port);
    udp_close(probe);
    if (!free_port) continue;
    kavrosim::Options options;
    // Device 0 answers the timed reads; device 1 is the one BM_NeverAnswering makes silent.
    options.devices = 2;
    options.port = static_cast<uint16_t>(port + 1);
    if (!sim.start(options)) continue;
    LinkSettings& s = link_settings();
    s.local_port = port;
    s.device_port = options.port;
    s.broadcast = address("127.255.255.255");
    s.confine_to_loopback = true;
    g_sim = &sim;
    g_device_port = options.port;
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<uint8_t> data(512);
      // Each block gets its own pattern: byte i of block b is (b + i) mod 256, so block 3 starts
      // 3, 4, 5 and comes back to 0 at byte 253.
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(b + i);
      sim.set_block(kAnswering, kFirstBlock + b, data);
    }
    return true;
  }
  return false;
}

// Called after the timed loop, so that neither the counters nor the clearing is timed. A block is
// read in two halves, hence the factor 2: 1,000 blocks in half a second show as 2,000 blocks and
// 4,000 exchanges per second.
void report_rates(benchmark::State& state, int64_t failures) {
  const double blocks = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
  state.counters["exchanges_per_s"] = benchmark::Counter(2 * blocks, benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
  g_sim->clear_requests(kAnswering);  // the simulator keeps every datagram it got
}

void BM_ReadBlock(benchmark::State& state) {
  const uint32_t target = address("127.0.0.1");
  uint8_t block[512];
  uint32_t n = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    // The modulo binds before the sum, so blocks 0x100 to 0x13F are read in turn and the 65th read
    // is 0x100 again.
    if (!read_block(target, kFirstBlock + n++ % kBlocks, block)) ++failures;
    benchmark::DoNotOptimize(block);
  }
  report_rates(state, failures);
}

void BM_LockStep(benchmark::State& state) {
  LockStepClient client(g_device_port);
  uint32_t n = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    if (!client.read_block(kFirstBlock + n++ % kBlocks)) ++failures;
    benchmark::DoNotOptimize(client.reply());
  }
  report_rates(state, failures);
}

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double cpu_seconds(int who) {
  rusage r{};
  getrusage(who, &r);
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

void BM_NeverAnswering(benchmark::State& state) {
  kavrosim::Fault silent;
  silent.command = -1;
  silent.kind = kavrosim::FaultKind::no_answer;
  g_sim->add_fault(kSilent, silent);
  const uint32_t target = address("127.0.0.2");
  for (auto _ : state) {
    // RUSAGE_THREAD covers only this thread, while RUSAGE_SELF takes in every thread of the
    // process. Both are read just outside the wall clock interval; 0.03 s of CPU time over 6 s of
    // waiting gives 0.5 percent.
    const double thread0 = cpu_seconds(RUSAGE_THREAD), process0 = cpu_seconds(RUSAGE_SELF);
    const auto wall0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mp_request(target, 0x4D, nullptr, 0).ok);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["wall_s"] = wall;
    state.counters["cpu_pct_thread"] = 100.0 * (cpu_seconds(RUSAGE_THREAD) - thread0) / wall;
    state.counters["cpu_pct_process"] = 100.0 * (cpu_seconds(RUSAGE_SELF) - process0) / wall;
  }
  g_sim->clear_faults(kSilent);
}

// Real time, since the time goes into waiting for replies, which CPU time would hardly show; the
// rate counters are divided by the same clock.
BENCHMARK(BM_ReadBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockStep)->UseRealTime()->Unit(benchmark::kMicrosecond);
// One iteration is enough, as it waits out the full timeout, and the counters would hold only the
// last iteration's figures anyway.
BENCHMARK(BM_NeverAnswering)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Takes the library's own flags out of argv; anything left over ends the program with 1 before
  // the toolkit starts.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The transport waits in the program's own message loop.
  return ui_main(argc, argv, [] {
    if (!start_world()) {
      fprintf(stderr, "link_bench: no free port pair for the simulated terminal\n");
      return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}

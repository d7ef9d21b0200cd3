// The program's UDP endpoint primitives over POSIX sockets (IPv4, non-blocking,
// broadcast allowed) and the names the log shows for socket errors.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kUdpNoSocket = -1;
constexpr int kUdpNothing = -1;  // udp_recv: no datagram waiting
constexpr int kUdpError = -2;    // udp_recv: a receive error; see net_last_error()
constexpr int kUdpOversized = -3;  // udp_recv: a datagram longer than the buffer, consumed

// Creates an IPv4 UDP socket; kUdpNoSocket on failure.
int udp_create();
// Non-blocking use and broadcast sending; failures are ignored by the caller's protocol.
void udp_set_options(int fd);
// Binds to port on every local address, without any address-reuse option.
bool udp_bind_any(int fd, uint16_t port);
void udp_close(int fd);

// What a send does with destinations outside 127.0.0.0/8 when confine is set: it does
// not send, tells on_blocked (if given) the dotted address, and reports a failed send.
struct UdpConfinement {
  bool confine = false;
  void (*on_blocked)(const char* address) = nullptr;
};

// Sends len bytes to address (network order) and port; false when nothing went out.
bool udp_send(int fd, uint32_t address, uint16_t port, const void* data, size_t len,
              const UdpConfinement& confinement);

// Receives one datagram of at most size bytes without blocking. Returns its length,
// kUdpNothing, kUdpOversized or kUdpError. A datagram longer than size is consumed
// whole and says only where it came from: whoever sent it, it is no socket failure.
// source (may be null) gets the sender's address in network order.
int udp_recv(int fd, void* buf, size_t size, uint32_t* source);

// As udp_recv, but waits up to kBriefWaitMs for a datagram to arrive (on a socket made
// with udp_set_options). It dispatches nothing meanwhile, so the wait is kept short.
constexpr int kBriefWaitMs = 1;
int udp_recv_briefly(int fd, void* buf, size_t size, uint32_t* source);

// As udp_recv, but looks at the socket again and again for up to spin_us, without sleeping:
// a thread woken by the kernel takes longer to run again than a quick peer takes to answer.
// Between looks it lets a thread that waits for this processor run (the peer itself, when
// it is simulated on this machine and was woken here).
int udp_recv_spinning(int fd, void* buf, size_t size, uint32_t* source, uint32_t spin_us);

// Blocks until fd is readable or timeout_us has passed, dispatching nothing: for the
// waits of a millisecond or less that the message loop cannot time.
void udp_wait_readable_us(int fd, uint32_t timeout_us);

// Lets another thread that is ready to run on this CPU (a device simulated beside the
// tool, say) run first.
void udp_yield();

// Several sockets of this program on one port, each but the first connected to one peer
// address (any port of it): the kernel hands a datagram to the socket connected to its
// source, and the rest to the first. udp_share_port lets sockets of this user bind fd's port
// beside it (share) or stops letting them; udp_open_peer opens one on the port of `beside`
// for the datagrams of peer (network order), kUdpNoSocket on failure. A connected socket hears of an earlier
// datagram refused or unreachable on its way; udp_recv and udp_send pass over such reports
// as an unconnected socket never gets them.
bool udp_share_port(int fd, bool share);
int udp_open_peer(int beside, uint32_t peer);

// Monotonic microseconds, for timing exchanges finer than the loop's millisecond tick.
uint64_t udp_clock_us();
// When the datagram that this thread's last receive returned came in, on udp_clock_us's
// clock: the kernel's stamp of its arrival (sockets made with udp_set_options have them),
// else the time it was taken. A thread busy elsewhere takes several at once; they still
// came as far apart as they did.
uint64_t udp_arrival_us();

// errno of the last failed call of this module.
int net_last_error();
// Records error as this module's last, for a failure met on another thread.
void udp_set_last_error(int error);
// The log name of an errno value ("EADDRINUSE", "EWOULDBLOCK", ...), or
// "Unknown 0x%04X" with the value; buf holds the text when no fixed name fits.
const char* net_error_name(int error, char buf[24]);

// The window's wait on a device socket while replies come quickly: it watches the socket
// alone, yet leaves every datagram for the caller, keeps the loop dispatched, and still
// comes back when nothing arrives, whatever receive timeout the socket has.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/ui/loop.h"

namespace {

// A UDP socket on loopback that sends to itself; receive_timeout_us 0: none (blocks for good).
class SelfSocket {
 public:
  explicit SelfSocket(long receive_timeout_us) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
             getsockname(fd_, reinterpret_cast<sockaddr*>(&self_), &length) == 0;
    if (receive_timeout_us > 0) {
      timeval t{0, receive_timeout_us};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
  }
  ~SelfSocket() {
    ui_forget_socket(fd_);
    close(fd_);
  }
  bool bound() const { return bound_; }
  int fd() const { return fd_; }
  void send(uint8_t byte) {
    sendto(fd_, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self_), sizeof self_);
  }
  // The next datagram's byte, or -1 when none is queued.
  int take() {
    uint8_t byte = 0;
    return recv(fd_, &byte, 1, MSG_DONTWAIT) == 1 ? byte : -1;
  }

 private:
  int fd_;
  bool bound_ = false;
  sockaddr_in self_{};
};

bool g_dispatched = false;
void note_dispatched() { g_dispatched = true; }

struct SocketKind {
  const char* name;
  long receive_timeout_us;
};
// As the transport makes its socket (a brief receive timeout), and a plain blocking one.
const SocketKind kKinds[] = {{"brief receive timeout", 1000}, {"no receive timeout", 0}};

TEST(SocketWait, QuickRepliesStayForTheCallerAndTheLoopRuns) {
  for (const SocketKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SelfSocket s(kind.receive_timeout_us);
    ASSERT_TRUE(s.bound());
    // One wait through the loop that finds a reply: the socket's next waits watch it alone.
    s.send(1);
    ui_wait_readable(s.fd(), 500);
    ASSERT_EQ(s.take(), 1);
    g_dispatched = false;
    ui_call_after(0, note_dispatched);
    for (int i = 2; i < 40; ++i) {
      s.send(static_cast<uint8_t>(i));
      ui_wait_readable(s.fd(), 20);
      // The wait looked at the datagram and left it where it was, in order.
      EXPECT_EQ(s.take(), i);
      EXPECT_EQ(s.take(), -1);
      usleep(200);  // the operation's own work between exchanges, so that the loop falls due
    }
    EXPECT_TRUE(g_dispatched) << "the loop was not dispatched while replies kept coming";
    // A reply that does not come: the wait still returns (with nothing) and the next one goes
    // back to the loop, however the socket gives up a receive.
    ui_wait_readable(s.fd(), 20);
    ui_wait_readable(s.fd(), 20);
    EXPECT_EQ(s.take(), -1);
  }
}

}  // namespace

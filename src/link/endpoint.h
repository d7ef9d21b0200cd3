// The program's UDP endpoint: its socket, what is sent through it, and the waits for
// datagrams. Several exchanges with different terminals may run at once from several threads
// (endpoint_share): each terminal's datagrams then come to a socket of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/link_settings.h"

constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;  // all ones: send to the broadcast address
constexpr int kDatagramMax = 512;                   // the buffer of one datagram

struct Datagram {
  uint32_t from = 0;
  int length = 0;  // bytes; kUdpOversized for one longer than kDatagramMax, of which none are kept
  uint64_t at_us = 0;  // when it came in (udp_arrival_us)
  uint8_t bytes[kDatagramMax];
};

enum class Poll { datagram, timeout, aborted, error };

// One exchange's hold on the endpoint: the terminal it talks to (kBroadcastAddress: all), the
// socket it does so through, and how long its request has been out, for the box that says the
// device is being contacted. A broadcast exchange holds the endpoint alone.
class Waiter {
 public:
  explicit Waiter(uint32_t target);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  uint32_t target() const { return target_; }
  // Sends to the target (the broadcast address of the settings for kBroadcastAddress) on the
  // device port. A failure is only counted: the try then times out.
  void send(const uint8_t* data, size_t length);
  // A datagram that is already there, without waiting: its length, kUdpNothing, kUdpOversized
  // (d->from set) or kUdpError.
  int take(Datagram* d);
  // Waits until deadline_us for the next datagram. Each pass pumps the window (when due) and
  // reads the abort flag and the clock first, so an abort is never followed by another line
  // and a stream of datagrams cannot stretch the wait past its deadline.
  Poll wait(uint64_t deadline_us, Datagram* d);
  // The request is over: the contact box, if it came up, goes.
  void done();

 private:
  uint32_t target_;
  uint64_t since_us_;
  bool contact_shown_ = false;
  int fd_;
  // Not shared; shared, on the terminal's own socket; or holding the shared endpoint alone.
  enum class Hold : unsigned char { none, shared, alone } hold_ = Hold::none;
};

// Opens the endpoint on first use (socket, options, bind); false after the "socket()" or
// "bind()" line. A failed set-up leaves none, so the next exchange tries again.
bool endpoint_ready();
// Sends to target (the broadcast address of the settings for kBroadcastAddress) on the device
// port. A failure is only counted: the try then times out.
void endpoint_send(uint32_t target, const uint8_t* data, size_t length);
// The fixed waits of the protocol, multiplied by the settings' time scale; at least 1 ms.
uint32_t scaled_ms(uint32_t ms);
uint64_t now_us();

// Several exchanges at once, from as many threads (true), or one at a time again (false).
// Called with no exchange under way.
void endpoint_share(bool shared);

// Closes the endpoint, so that changed ports take effect (link_reset_endpoint).
void endpoint_close();

// The platform's endpoint and clock for the fuzz targets that drive the transport, played from
// the target's script on a virtual clock. Linked into a target, its udp_* definitions take the
// place of kavro_platform_net's.
#pragma once
#include <cstddef>
#include <cstdint>

// Time moves only while the transport waits, on to the next datagram the target's terminal
// queued or to the wait's end, so an input of seconds of faults runs in microseconds.

// Told of every datagram the transport sends, as it is sent (at net_now()).
using NetListener = void (*)(uint32_t to, const uint8_t* bytes, size_t length);
// Told of every datagram the transport takes, by the tag it was queued with.
using NetTaken = void (*)(int tag);

// A fresh endpoint: nothing queued, the clock at one second; listener hears every send.
void net_reset(NetListener listener, NetTaken taken = nullptr);
// Queues a datagram from `from` to arrive at at_us (now, if that has passed). One longer than
// the transport's buffer arrives as the oversized datagram it is.
void net_arrive(uint64_t at_us, uint32_t from, const uint8_t* bytes, size_t length, int tag = 0);
// Time passes without the transport waiting (between two exchanges, say).
void net_pass(uint64_t us);
// The next receive fails with errno `error` (a socket fault), whatever is queued.
void net_fail_next_receive(int error);
uint64_t net_now();

constexpr int kNetFd = 7;
constexpr uint32_t kNetBroadcast = 0xFFFFFFFFu;  // where the link's default settings broadcast

// The least a client can do against a device: a blocking send and a blocking receive per
// half block, no checks, no pumping. The benchmarks measure the program beside it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

class LockStepClient {
 public:
  // The terminal at device_port of address (host order), 127.0.0.1 unless told.
  explicit LockStepClient(uint16_t device_port, uint32_t address = INADDR_LOOPBACK)
      : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    timeval timeout{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    device_.sin_family = AF_INET;
    device_.sin_addr.s_addr = htonl(address);
    device_.sin_port = htons(device_port);
  }
  ~LockStepClient() { close(fd_); }
  LockStepClient(const LockStepClient&) = delete;
  LockStepClient& operator=(const LockStepClient&) = delete;

  // Both halves of one block; false when a half did not come back whole.
  bool read_block(uint32_t block) {
    bool whole = true;
    for (uint8_t half = 0; half < 2; ++half) {
      memcpy(request_ + 2, &block, 4);  // little-endian host, as the wire wants
      request_[6] = half;
      sendto(fd_, request_, sizeof request_, 0, reinterpret_cast<sockaddr*>(&device_), sizeof device_);
      if (recv(fd_, reply_, sizeof reply_, 0) < 258) whole = false;
    }
    return whole;
  }
  // Any one request and its reply, as bare as read_block; false when the reply came back
  // shorter than min_reply bytes (or not at all).
  bool exchange(const uint8_t* request, size_t length, ssize_t min_reply) {
    sendto(fd_, request, length, 0, reinterpret_cast<sockaddr*>(&device_), sizeof device_);
    return recv(fd_, reply_, sizeof reply_, 0) >= min_reply;
  }
  const uint8_t* reply() const { return reply_; }

 private:
  int fd_;
  sockaddr_in device_{};
  uint8_t request_[7] = {0xE7, 0x43};
  uint8_t reply_[512];
};

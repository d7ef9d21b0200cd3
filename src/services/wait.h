// How the program waits while a device is asked: the window pumps its message loop, a
// console polls its socket and its signals. The face the program runs with installs its own.
#pragma once
#include <cstdint>

struct WaitFace {
  // Dispatches whatever is pending for the user and returns; never waits.
  void (*pump)() = nullptr;
  // Blocks until fd is readable, the user does something or timeout_ms has passed.
  void (*wait_readable)(int fd, uint32_t timeout_ms) = nullptr;
  // Lets go of whatever the face keeps for fd; called before the socket is closed.
  void (*forget)(int fd) = nullptr;
};

// Installs the face's waits (null: the plain ones, which pump nothing and poll fd alone).
void wait_face_install(const WaitFace* face);

void pump_pending_messages();
void wait_readable(int fd, uint32_t timeout_ms);
void wait_forget(int fd);

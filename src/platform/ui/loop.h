// The message loop primitives the rest of the program waits with: dispatch what is
// queued, block on a socket or a user event, and a millisecond tick counter.
#pragma once
#include <cstdint>

// Dispatches every pending window event, then returns; never waits.
void ui_pump();

// Blocks until fd is readable, an event arrives (and is dispatched) or timeout_ms
// has passed, whichever comes first. Costs no CPU while it waits.
void ui_wait_readable(int fd, uint32_t timeout_ms);

// Monotonic millisecond tick counter; wraps at 2^32, callers use unsigned differences.
uint32_t ui_tick_ms();

// Drops what ui_wait_readable keeps for fd; call before closing the socket.
void ui_forget_socket(int fd);

// Calls fn once from the message loop, ms milliseconds from now (0: once pending events
// are done). Nothing calls it if the loop is not run by then.
void ui_call_after(int ms, void (*fn)());

// Starts the toolkit for the program's life and runs `body` inside it; returns its result.
int ui_main(int argc, char** argv, int (*body)());

// The name of the window-system platform in use ("xcb", "offscreen", ...).
const char* ui_platform_name();

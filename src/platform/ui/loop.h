// The message loop primitives the rest of the program waits with: dispatch what is
// queued, block on a socket or a user event, and a millisecond tick counter.
#pragma once
#include <cstdint>

// Dispatches every pending window event, then returns; never waits.
void ui_pump();

// Blocks until fd is readable, an event arrives (and is dispatched) or timeout_ms
// has passed, whichever comes first. Costs no CPU while it waits. While the socket's
// replies come quickly it may also return sooner with nothing to read (a brief wait on the
// socket alone, the loop dispatched on the way), or a few milliseconds later than asked (one
// of the kernel's timer ticks, on a socket with a receive timeout that short); callers look at
// the socket and their deadline and wait again.
void ui_wait_readable(int fd, uint32_t timeout_ms);

// Monotonic millisecond tick counter; wraps at 2^32, callers use unsigned differences.
uint32_t ui_tick_ms();

// Drops what ui_wait_readable keeps for fd; call before closing the socket.
void ui_forget_socket(int fd);

// Calls fn once from the message loop, ms milliseconds from now (0: once pending events
// are done). Nothing calls it if the loop is not run by then.
void ui_call_after(int ms, void (*fn)());

// Calls fn (null: nothing) each time the loop is about to sleep until an event comes, and
// before the toolkit writes one of its notices on stderr: where a program that holds its
// output back hands it on, so that a reader has seen all of it before the program sits
// waiting, and sees it in order with the notices. May be set before ui_main.
void ui_set_output_flush(void (*fn)());

// Starts the toolkit for the program's life and runs `body` inside it; returns its result.
int ui_main(int argc, char** argv, int (*body)());

// The name of the window-system platform in use ("xcb", "offscreen", ...).
const char* ui_platform_name();

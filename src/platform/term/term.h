// The console a command-line run sits at: whether a stream is a terminal and how wide,
// the answer typed to a question, the stop signals (Ctrl-C, SIGTERM) and the wait that
// they cut short.
#pragma once
#include <cstddef>
#include <cstdint>

bool term_is_tty(int fd);
// Columns of the terminal on fd; 80 when it does not tell.
int term_width(int fd);

// Catches SIGINT and SIGTERM from now on: each one is counted, and wakes term_wait_readable.
void term_catch_stops();
// How many stop signals have arrived.
int term_stops();

// Blocks until fd is readable, a stop signal arrives or timeout_ms has passed. A negative fd
// waits for the signal or the time alone.
void term_wait_readable(int fd, uint32_t timeout_ms);

// One line typed on standard input, without its line end; false at its end, on an error or
// when a stop signal cut the read short.
bool term_read_line(char* buf, size_t size);

// Writes the bytes to fd whole (a short write goes on where it stopped).
void term_write(int fd, const char* text, size_t length);

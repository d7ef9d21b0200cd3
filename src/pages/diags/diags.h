// The two rules of the Hardware tests page that stand apart from its controls: the clock
// record taken from a calendar time, and how returned loopback bytes are counted.
#pragma once
#include <cstdint>
#include <ctime>

// Day of month, month, year less 2000 (low 8 bits), hour, minute, second.
void clock_record_from(const tm& local, uint8_t record[6]);

// Counts the bytes of one com_receive reply against the pattern byte: a byte within one of
// the pattern counts into rx; whenever rx stands at a multiple of 32 after a byte, matched
// or not, the pattern moves on by one.
void com_count_received(const uint8_t* bytes, int count, uint32_t* rx, uint8_t* pattern);

// The device command set: one function per device operation, each a single
// mp exchange with its own success rule and "-- " failure line.
#pragma once
#include <cstdint>

#include "formats/blocks.h"

// The value the device firmware requires before it starts a forced firmware update.
// It is shared with the firmware (and with the simulated terminal): "KVFU" little-endian.
constexpr uint32_t kFirmwareUpdateGuard = 0x5546564Bu;

bool read_block(uint32_t target, uint32_t block, uint8_t dest[kBlockSize]);
bool write_block(uint32_t target, uint32_t block, const uint8_t src[kBlockSize]);
bool erase_block(uint32_t target, uint32_t block);
bool read_fs_block(uint32_t target, uint32_t offset, uint32_t length, uint8_t* dest);
bool write_fs_block(uint32_t target, uint32_t offset, uint32_t length, const uint8_t* src);
bool mount_fs(uint32_t target);
bool get_database_info(uint32_t target, uint8_t reply[510]);
bool read_clock(uint32_t target, uint8_t clock[6]);
bool write_clock(uint32_t target, const uint8_t clock[6]);
bool com_receive(uint32_t target, uint8_t port, uint8_t dest[510], uint8_t* count);
bool com_send(uint32_t target, uint8_t port, uint8_t count, const uint8_t* data);
bool com_flush(uint32_t target, uint8_t port);
bool print_test(uint32_t target);
bool disable_devices(uint32_t target, uint8_t on_off);
bool mount_databases(uint32_t target);
bool erase_journal(uint32_t target);
bool clear_ram(uint32_t target);
bool jumper_request(uint32_t target, uint8_t options);
bool force_firmware_update(uint32_t target);
bool buzzer_test(uint32_t target);
bool set_lan_config(const uint8_t product_id[64], uint32_t address, uint32_t mask,
                    uint32_t gateway);

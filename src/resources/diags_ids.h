// Control ids of the Hardware tests page (OP_DIAGS) and of the jumper reset request (JPEMU).
#pragma once

namespace DiagsId {
constexpr int sd_group = 1073;
constexpr int com_group = 1074;
constexpr int clock_group = 1075;
constexpr int print_group = 1076;
constexpr int buzzer_group = 1077;

constexpr int test_sd = 1049;
constexpr int clock_setup = 1053;
constexpr int clock_display = 1054;
constexpr int print_test = 1055;
constexpr int buzzer_test = 1105;
constexpr int jumper_request = 1088;  // the tiny unlabelled button in the bottom-left corner

// Port 1 to 4 at index 0 to 3: its start/stop button and its TX and RX counters.
constexpr int com_button[4] = {1050, 1056, 1059, 1062};
constexpr int com_tx[4] = {1051, 1057, 1060, 1063};
constexpr int com_rx[4] = {1052, 1058, 1061, 1064};
}  // namespace DiagsId

namespace JpemuId {
constexpr int ram_clear = 1089;        // check box: option bit 0
constexpr int keep_storage = 1090;     // radio: bits 1 and 2 off
constexpr int default_records = 1092;  // radio: bit 1 on, bit 2 off
constexpr int demo_records = 1093;     // radio: bits 1 and 2 on
constexpr int set_request = 1;
constexpr int cancel = 2;
}  // namespace JpemuId

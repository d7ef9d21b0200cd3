// Control ids of the main window (KAVROTOOL) and of the busy box (MSG).
#pragma once

namespace MainId {
constexpr int tool_list = 1000;
constexpr int log_window = 1001;
constexpr int progress = 1002;
constexpr int device_ip = 1003;
constexpr int clear_log = 1004;
constexpr int page_frame = 1005;
}  // namespace MainId

namespace BusyId {
constexpr int line0 = 1031;
constexpr int line1 = 1032;
constexpr int cancel = 2;
}  // namespace BusyId

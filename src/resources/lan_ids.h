// Control ids of the LAN settings page (OP_LANCFG).
#pragma once

namespace LanId {
constexpr int device_list = 1078;
constexpr int ip_label = 1084;
constexpr int ip = 1003;
constexpr int mask_label = 1085;
constexpr int mask = 1080;
constexpr int gateway_label = 1086;
constexpr int gateway = 1081;
constexpr int update = 1044;
constexpr int scan = 1083;
}  // namespace LanId

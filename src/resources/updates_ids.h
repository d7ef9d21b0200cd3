// Control ids of the Software updates page (OP_UPDATE) and the Upload icons page (OP_BITMAPS).
#pragma once

namespace UpdateId {
constexpr int webapp_group = 1071;
constexpr int webapp_folder = 1004;    // shows the chosen web-app folder
constexpr int choose_folder = 1003;
constexpr int update_webapp = 1006;
constexpr int verify_webapp = 1007;
constexpr int firmware_group = 1072;
constexpr int firmware_file = 1008;    // shows the chosen firmware file
constexpr int choose_firmware = 1009;
constexpr int update_firmware = 1010;
constexpr int force = 1104;
}  // namespace UpdateId

namespace IconsId {
constexpr int caption = 1067;
constexpr int list = 1047;
constexpr int add = 1048;
constexpr int remove = 1049;
constexpr int upload = 1006;
}  // namespace IconsId

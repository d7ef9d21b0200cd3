// The waits of the face in use, or plain ones on the socket alone.
#include "services/wait.h"

#include "platform/net/udp.h"

namespace {
const WaitFace* g_face = nullptr;
}  // namespace

void wait_face_install(const WaitFace* face) { g_face = face; }

void pump_pending_messages() {
  if (g_face && g_face->pump) g_face->pump();
}

void wait_readable(int fd, uint32_t timeout_ms) {
  if (g_face && g_face->wait_readable) g_face->wait_readable(fd, timeout_ms);
  else udp_wait_readable_us(fd, (timeout_ms < 1000000u ? timeout_ms : 1000000u) * 1000u);
}

void wait_forget(int fd) {
  if (g_face && g_face->forget) g_face->forget(fd);
}

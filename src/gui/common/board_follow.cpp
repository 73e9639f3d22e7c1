// See board_follow.h.
#include "gui/common/board_follow.h"

#include "gui/common/i18n.h"

namespace korvanex {

SshReturn board_came_back(std::string& boot_id, const std::string& new_boot_id,
                          std::chrono::steady_clock::time_point lost_at) {
  const auto down = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost_at);
  SshReturn back = describe_ssh_return(boot_id, new_boot_id, std::chrono::system_clock::now(), down,
                                       [](const std::string& key) { return u8s(T(key)); });
  if (!new_boot_id.empty()) boot_id = new_boot_id;
  return back;
}

std::string board_gave_up_text(const std::string& message, ConnectFailure failure) {
  if (is_refusal(failure)) return message;
  return u8s(T("The board did not come back within ten minutes.")) + "\n\n" + message;
}

}  // namespace korvanex

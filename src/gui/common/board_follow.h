// Following a board for the pages without a terminal (SFTP-only and status-only): what both do
// when the liveness check finds their connection dead and when the board comes back. The page
// keeps its own state (session, status line, panel); these helpers hold the parts that must be
// the same on both: the retries with the program's schedule and the page's own connection
// options, the reconnect bar's countdown, and the words of a return or a give-up.
//
// GUI thread only. The retries' events arrive on the GUI thread through the page's anchor; a page
// that has gone drops them (and closes a late transport) as its anchor does for any work.
//
//   _retries = start_board_retries(*this, _anchor.ref(), *reconnect_bar,
//       [this](auto t, const std::string& boot_id) { _on_back(std::move(t), boot_id); },
//       [this](const std::string& m, ConnectFailure f) { _on_gave_up(m, f); });
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/ssh_reconnect.h"
#include "gui/common/gui_call.h"
#include "gui/common/page_host.h"
#include "gui/common/reconnect_bar.h"
#include "transport/ssh_session.h"

namespace korvanex {

// Retries of `page`'s connection to `page.config`, counting down on `bar`. The connection is made
// on the GUI thread with the page's questions and time-outs, as its first connect was.
template <class Page>
std::unique_ptr<SshRetries> start_board_retries(
    Page& page, GuiRef<Page> anchor, ReconnectBar& bar,
    std::function<void(std::shared_ptr<SessionTransport>, const std::string&)> back,
    std::function<void(const std::string&, ConnectFailure)> gave_up) {
  SshRetries::Events events;
  events.retry_in = [&bar](std::chrono::milliseconds pause) { bar.retry_in(pause); };
  events.back = std::move(back);
  events.gave_up = std::move(gave_up);
  return std::make_unique<SshRetries>(
      [anchor](std::function<void()> work, std::function<void()> orphan) {
        return anchor.post([work = std::move(work)](Page&) { work(); }, std::move(orphan));
      },
      SshRetrySchedule{},
      [&page, anchor]() -> std::shared_ptr<SessionTransport> {
        return std::make_shared<SSHSession>(page.config, Cols{80}, Rows{24}, ssh_options_for_page<Page>(page, anchor));
      },
      read_boot_id_over_ssh, std::move(events), page.config.host);
}

// How a board came back after it was lost at `lost_at` (the status line's words and the time it
// was away). `boot_id` is the board's boot id at the last connect; it takes the new one when the
// board told it.
SshReturn board_came_back(std::string& boot_id, const std::string& new_boot_id,
                          std::chrono::steady_clock::time_point lost_at);

// The text of the box when the retries gave up: a refusal (host key, login) as it stands, else
// preceded by the words that the board did not come back.
std::string board_gave_up_text(const std::string& message, ConnectFailure failure);

}  // namespace korvanex

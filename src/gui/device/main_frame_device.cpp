// MainFrame's device commands: the reboot and power-off shortcuts typed into the active SSH or
// serial page, and the autostart service (install, start now, remove) on the board of the active
// SSH page. What is sent and how the board's answers are read is decided in remote/
// (device_commands.h, autostart_unit.h, autostart_install.h); this file asks, shows and reports.
//
// The board is only ever talked to on a worker thread: SFTP requests and commands wait for the
// far end, and the terminal keeps running meanwhile. One device job runs at a time; its progress
// window has a Cancel that stops the job before it changes the board (after the upload the steps
// run to the end, so a unit is never left half installed). Results come back through
// device_anchor; a window closed meanwhile gets none.
//
// Local copies of the installed units are kept in the "services" folder of the data folder (the
// program directory unless that is read-only), which is also the list the removal offers.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "app/session_kind.h"
#include "gui/common/command_ids.h"
#include "gui/device/autostart_dialog.h"
#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "platform/trace.h"
#include "remote/autostart_install.h"
#include "remote/device_commands.h"
#include "text/strings.h"

namespace korvanex {

// State shared by the progress window, the worker and the callbacks, each holding it through a
// shared_ptr, so it lasts as long as the last of them. `cancel` is atomic because the GUI thread
// sets it while the worker may read it. `progress` does not own the window; it is set to null once
// the window has been told to destroy itself.
struct DeviceJob {
  std::atomic<bool> cancel{false};
  AutostartProgressDialog* progress = nullptr;  // GUI thread only
};

namespace {

wxString autostart_caption() { return T("创建开机自启动服务"); }
wxString remove_caption() { return T("移除开机自启动服务"); }

// Null for a null page and for a page that is no SessionTab, so callers test the result before
// using it.
SessionTab* as_terminal(SessionPage* page) { return dynamic_cast<SessionTab*>(page); }

// Installing saves its copy here and removing lists the same folder, so both must go through this
// one function.
std::filesystem::path services_dir(const MainFrame& frame) { return frame.data_dir() / "services"; }

wxString step_text(std::string_view step) {
  if (step == "check") return T("正在检查设备上是否已有同名服务……");
  if (step == "upload") return T("正在上传服务文件……");
  if (step == "install") return T("正在把服务文件放入 /etc/systemd/system……");
  if (step == "reload") return T("正在重新加载 systemd……");
  if (step == "enable") return T("正在启用服务……");
  if (step == "verify") return T("正在确认服务已启用……");
  // A step without a translation is shown by its own word, so a new step still appears in the
  // window.
  return wxs(step);
}

// The warning for a refused service name, before anything is written; empty when accepted.
wxString name_warning(ServiceNameProblem problem) {
  switch (problem) {
    case ServiceNameProblem::None: return {};
    case ServiceNameProblem::Empty: return T("请填写服务名称。");
    case ServiceNameProblem::PathCharacter: return T("服务名称不能包含 /、\\ 或 :。");
    case ServiceNameProblem::Template: return T("服务名称不能包含 @（systemd 把它留给模板服务）。");
    case ServiceNameProblem::BadCharacter:
      return T("服务名称只能包含英文字母、数字、-、_ 和 .，且不能以 - 开头。");
    case ServiceNameProblem::TooLong: return T("服务名称太长：加上 .service 最多 255 个字符。");
  }
  return {};
}

using DeviceWork = std::function<AutostartReport(BoardAccess&, const std::atomic<bool>&, const AutostartProgress&)>;
using DeviceDone = std::function<void(MainFrame&, const AutostartReport&)>;

// Runs `work` against the board of `ssh` on a worker, with a progress window; `done` gets the
// report on the GUI thread once the window has gone.
void run_device_job(MainFrame& frame, const wxString& title, const wxString& first_step,
                    std::shared_ptr<SSHSession> ssh, DeviceWork work, DeviceDone done) {
  // Stored in the frame before the worker starts: the menu handlers take a non-empty device_job to
  // mean that a job is running and refuse a second one.
  auto job = std::make_shared<DeviceJob>();
  frame.device_job = job;
  job->progress = new AutostartProgressDialog(&frame, title);
  job->progress->set_step(first_step);
  // Cancel only raises the flag. The window stays until the worker's final report comes back,
  // because the work itself decides where it can stop.
  job->progress->on_cancel = [job] { job->cancel = true; };
  job->progress->Show();

  // The worker gets this reference instead of the frame itself, and everything it does to the GUI
  // goes through ref.post.
  GuiRef<MainFrame> ref = frame.device_anchor.ref();
  // The thread is detached and outlives this function, so all it uses is captured by value or
  // moved in. The captured `ssh` also keeps the session object alive until the job is over.
  std::thread([job, ref, ssh, work = std::move(work), done = std::move(done)] {
    AutostartProgress progress = [job, ref](std::string_view step) {
      // The text is made here, before posting, because `step` is only a view and its characters
      // may be gone by the time the posted call runs.
      ref.post([job, text = step_text(step)](MainFrame&) {
        // A step posted just before Cancel can arrive after it; the test on `cancel` keeps it from
        // overwriting the "cancelling" text.
        if (job->progress && !job->cancel) job->progress->set_step(text);
      });
    };
    // An exception leaving a thread's function would end the whole program. Opening the board
    // access or doing the work may throw, so a std::exception becomes a Failed report and takes
    // the same way back as any other result.
    AutostartReport report;
    try {
      auto board = ssh_board_access(ssh);
      report = work(*board, job->cancel, progress);
    } catch (const std::exception& e) {
      report.outcome = AutostartOutcome::Failed;
      report.error = e.what();
    }
    ref.post([job, report, done](MainFrame& f) {
      // The order matters. The progress window goes first, so that it does not stand beside the
      // message box `done` may open. device_job is cleared before `done` as well, because `done`
      // may start a follow-up job: autostart_done does so through start_service_now.
      if (job->progress) job->progress->Destroy();
      job->progress = nullptr;
      // Cleared only while it is still this job, so a newer one is never dropped by mistake.
      if (f.device_job == job) f.device_job.reset();
      done(f, report);
    });
  }).detach();
}

void trace_outputs(const AutostartReport& report) {
  for (const auto& line : report.outputs) debug_print(line);
}

// sudo wanted a password: offer to type the rest into the page's terminal, where sudo can ask.
void offer_terminal(MainFrame& frame, const std::shared_ptr<SSHSession>& ssh, const std::string& encoding,
                    const AutostartReport& report, const wxString& caption) {
  wxString message = T("设备上的 sudo 需要密码，所以还没有完成。要把剩下的命令输入到终端里吗？sudo 会在终端里询问密码。") +
                     "\n\n" + wxs(report.terminal_commands);
  // Any answer but Yes leaves the remaining commands unsent, and the service stays as the job left
  // it.
  if (frame._message_box(message, caption, wxYES_NO | wxICON_WARNING, &frame) != wxID_YES) return;
  try {
    // The added line feed ends the last command, so that the shell runs it too. The `false` says
    // that this is no serial line; _send_shortcuts_command passes the same argument as a
    // comparison with "SERIAL".
    ssh->send(device_command_bytes(report.terminal_commands + "\n", false, encoding));
    debug_print("Autostart commands typed into the terminal: " + report.terminal_commands);
  } catch (const std::exception& e) {
    frame._message_box(wxs(e.what()), T("快捷指令发送失败"), wxOK | wxICON_ERROR, &frame);
  }
  // Reached after a failed send too, so the keyboard is back in the terminal either way. After a
  // successful one that is where sudo asks for the password.
  frame._focus_active_terminal();
}

void start_service_now(MainFrame& frame, const ServiceName& name, std::shared_ptr<SSHSession> ssh,
                       const std::string& encoding) {
  // Worked out here on the GUI thread, so that the worker's closure carries a plain bool and not
  // the session.
  const bool root = login_is_root(ssh->username);
  run_device_job(
      frame, autostart_caption(), T("正在启动服务……"), ssh,
      [name, root](BoardAccess& board, const std::atomic<bool>&, const AutostartProgress&) {
        return start_autostart_service(board, name, root);
      },
      [name, ssh, encoding](MainFrame& f, const AutostartReport& report) {
        trace_outputs(report);
        // Installed is the success value of every device job, so here it means that the service
        // was started.
        if (report.outcome == AutostartOutcome::Installed) {
          f._message_box(wxs(name.file_name()) + T(" 已启动") + "\n\n" + wxs(report.status_text), autostart_caption(),
                         wxOK | wxICON_INFORMATION, &f);
        } else if (report.outcome == AutostartOutcome::NeedsPassword) {
          offer_terminal(f, ssh, encoding, report, autostart_caption());
        } else {
          f._message_box(wxs(report.error), T("启动服务失败"), wxOK | wxICON_ERROR, &f);
        }
      });
}

// Turns the install's report into what the user sees. Each outcome except Installed returns from
// inside the switch; Installed breaks out to the part below, which announces the service and
// offers to start it.
void autostart_done(MainFrame& frame, const ServiceName& name, std::shared_ptr<SSHSession> ssh,
                    const std::string& encoding, const AutostartReport& report) {
  const wxString caption = autostart_caption();
  switch (report.outcome) {
    case AutostartOutcome::AlreadyExists:
      debug_print("Autostart service exists remote_path=" + report.remote_path);
      frame._message_box(wxs(report.remote_path) + T("已存在，请更换服务名称。"), caption, wxOK | wxICON_WARNING,
                         &frame);
      return;
    // No message box: the user pressed Cancel and expects the job to end, so only the trace
    // records it.
    case AutostartOutcome::Cancelled:
      debug_print("Create autostart service cancelled remote_path=" + report.remote_path);
      return;
    case AutostartOutcome::NeedsPassword:
      trace_outputs(report);
      debug_print("Autostart service waits for sudo's password remote_path=" + report.remote_path);
      offer_terminal(frame, ssh, encoding, report, caption);
      return;
    case AutostartOutcome::Failed:
    case AutostartOutcome::NotEnabled:
      trace_outputs(report);
      debug_print("Create autostart service failed remote_path=" + report.remote_path + " error=" + report.error);
      frame._message_box(wxs(report.error), T("创建开机自启动服务失败"), wxOK | wxICON_ERROR, &frame);
      return;
    case AutostartOutcome::Installed: break;
  }
  debug_print("Autostart service uploaded local_path=" + report.local_path.string() +
              " remote_path=" + report.remote_path);
  trace_outputs(report);
  wxString message = wxs(name.file_name()) + T(" 开机自启动服务已开启");
  if (!report.status_text.empty()) message += "\n\n" + wxs(report.status_text);
  message += "\n\n" + T("现在就启动它吗？");
  // No is the default button, so a plain Enter leaves the service enabled but not started. Yes
  // begins a second device job, which is possible because run_device_job cleared device_job before
  // calling this function.
  if (frame._message_box(message, caption, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, &frame) == wxID_YES)
    start_service_now(frame, name, ssh, encoding);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shortcuts

void MainFrame::_on_shortcuts_reboot(wxCommandEvent&) {
  debug_print("Shortcut action: reboot");
  _send_shortcuts_command(std::string(device_command_text(DeviceCommand::Reboot)));
}

void MainFrame::_on_shortcuts_poweroff(wxCommandEvent&) {
  debug_print("Shortcut action: poweroff");
  _send_shortcuts_command(std::string(device_command_text(DeviceCommand::PowerOff)));
}

void MainFrame::_on_shortcuts_autostart(wxCommandEvent&) {
  debug_print("Shortcut action: autostart");
  _create_autostart_service();
}

void MainFrame::_on_shortcuts_remove_autostart(wxCommandEvent&) {
  debug_print("Shortcut action: remove autostart");
  _remove_autostart_service();
}

void MainFrame::_send_shortcuts_command(const std::string& command) {
  SessionPage* page = _active_tab();
  // The menu command can arrive when no suitable page is active. That is traced and otherwise
  // ignored, with no message box.
  if (!device_shortcuts_offered(page)) {
    debug_print("Shortcut command skipped: no eligible tab command=" + trim(command));
    return;
  }
  try {
    SessionConfig config = page->export_config();
    SessionTab* tab = as_terminal(page);
    // The shared_ptr keeps the transport alive during the send. It is null when the page is no
    // terminal or has no transport; then nothing is sent and only the focus is set below.
    std::shared_ptr<SessionTransport> transport = tab ? tab->terminal_session().transport() : nullptr;
    if (transport) {
      // Trimmed and put in capitals so that a stored " serial" still equals "SERIAL" in the test
      // that picks the serial form of the command.
      const std::string kind = upper(trim(config.session_type));
      debug_print("Send shortcut command type=" + kind + " target=" + config.host + " command=" + trim(command));
      transport->send(device_command_bytes(command, kind == "SERIAL", config.encoding));
    }
  } catch (const std::exception& e) {
    debug_print("Send shortcut command failed command=" + trim(command) + " error=" + e.what());
    _message_box(wxs(e.what()), T("快捷指令发送失败"), wxOK | wxICON_ERROR, this);
  }
  _focus_active_terminal();
}

// ---------------------------------------------------------------------------------------------
// Autostart service

void MainFrame::_create_autostart_service() {
  // The checks go from cheap to costly: page, configuration, session kind, running job, then the
  // dialog, and last the live connection. Nothing is sent to the board before run_device_job at
  // the end.
  const wxString caption = autostart_caption();
  // `warn` returns nothing, so "return warn(...)" shows the message and leaves this void function
  // in one statement.
  auto warn = [&](const wxString& text) { _message_box(text, caption, wxOK | wxICON_WARNING, this); };
  SessionPage* page = _active_tab();
  if (!device_shortcuts_offered(page)) return warn(T("请先连接 SSH 会话。"));
  SessionConfig config;
  try {
    config = page->export_config();
  } catch (const std::exception&) {
    return warn(T("无法获取当前会话信息。"));
  }
  // The shortcuts are offered on serial pages too, but the install needs an SSH session for its
  // uploads and commands, so the other kinds are turned away here.
  if (session_kind(config) != SessionKind::Ssh) return warn(T("创建开机自启动服务目前仅支持 SSH 会话。"));
  if (device_job) return warn(T("另一项设备操作还在进行，请等它结束。"));

  AutostartServiceDialog dialog(this);
  // Runs on each press of OK. The name is judged first and the command only when the name is
  // accepted, so one press shows at most one warning. Capturing by reference works because the
  // dialog and all that is captured live in this function, and the dialog is modal.
  dialog.check = [&](const wxString& name, const wxString& command) {
    wxString problem = name_warning(check_service_name(u8s(name)).problem);
    // Trimming is for the emptiness test alone: a command of spaces and line breaks is refused,
    // while "  ls" is later passed on with its leading spaces.
    if (problem.empty() && trim(u8s(command)).empty()) problem = T("请填写指令内容。");
    if (problem.empty()) return true;
    _message_box(problem, caption, wxOK | wxICON_WARNING, &dialog);
    return false;
  };
  if (_show_dialog(dialog) != wxID_OK) return;
  auto [typed_name, typed_command] = dialog.get_values();
  // The dialog's own check has run; a test that fills it in bypasses that, so check again.
  ServiceName name = check_service_name(u8s(typed_name));
  const std::string command = u8s(typed_command);
  if (!name.ok()) return warn(name_warning(name.problem));
  if (trim(command).empty()) return warn(T("请填写指令内容。"));

  // The active page is asked for again instead of reusing `page`. The modal dialog ran the event
  // loop, so the session may have been disconnected in the meantime.
  SessionTab* tab = as_terminal(_active_tab());
  std::shared_ptr<SSHSession> ssh = tab ? tab->ssh() : nullptr;
  if (!ssh) {
    debug_print("Create autostart service failed remote_path=" + name.remote_path() + " error=not connected");
    _message_box(T("SSH 会话已断开。"), T("创建开机自启动服务失败"), wxOK | wxICON_ERROR, this);
    return;
  }
  // Everything the worker needs is copied into the request here, so the work reads no window and
  // no frame member.
  AutostartRequest request;
  request.name = name;
  request.command = command;
  request.user = ssh->username;
  request.local_copy_dir = services_dir(*this);
  const std::string encoding = config.encoding;
  run_device_job(
      *this, caption, step_text("check"), ssh,
      [request](BoardAccess& board, const std::atomic<bool>& cancel, const AutostartProgress& progress) {
        return install_autostart_service(board, request, &cancel, progress);
      },
      [name, ssh, encoding](MainFrame& f, const AutostartReport& report) {
        autostart_done(f, name, ssh, encoding, report);
      });
}

void MainFrame::_remove_autostart_service() {
  const wxString caption = remove_caption();
  auto warn = [&](const wxString& text) { _message_box(text, caption, wxOK | wxICON_WARNING, this); };
  SessionPage* page = _active_tab();
  SessionTab* tab = as_terminal(page);
  if (!device_shortcuts_offered(page) || !tab || !tab->ssh()) return warn(T("请先连接 SSH 会话。"));
  if (device_job) return warn(T("另一项设备操作还在进行，请等它结束。"));

  // Only services with a local copy are offered; the board itself is not asked what it has.
  wxArrayString names;
  std::error_code ec;
  // With an error code the iterator does not throw for a folder that does not exist. It yields no
  // entries, and the user gets the "nothing installed yet" message below.
  for (const auto& entry : std::filesystem::directory_iterator(services_dir(*this), ec)) {
    // The folder may hold other files, so a name must be longer than the suffix, end with it and
    // pass the same check as a typed name. A file called by the bare suffix fails the length test.
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file(ec) && file.size() > kServiceSuffix.size() &&
        file.ends_with(kServiceSuffix) && check_service_name(file).ok())
      names.Add(wxs(file));
  }
  names.Sort();
  if (names.empty()) return warn(T("还没有用本程序安装过开机自启动服务。"));
  wxSingleChoiceDialog choose(this, T("选择要从设备上移除的服务："), caption, names);
  if (_show_dialog(choose) != wxID_OK) return;
  const int chosen = choose.GetSelection();
  // A selection of -1 means that nothing is chosen; it is tested as an int before the conversion
  // to an unsigned index.
  if (chosen < 0 || std::size_t(chosen) >= names.size()) return;
  ServiceName name = check_service_name(u8s(names[std::size_t(chosen)]));
  if (_message_box(wxString::Format(T("要停止并移除设备上的 %s 吗？"), wxs(name.file_name())), caption,
                   wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxID_YES)
    return;

  std::shared_ptr<SSHSession> ssh = tab->ssh();
  if (!ssh) return warn(T("请先连接 SSH 会话。"));
  const bool root = login_is_root(ssh->username);
  const std::string encoding = page->export_config().encoding;
  // Worked out before the job starts and carried into the result handler, which deletes this copy
  // only after a successful removal.
  const std::filesystem::path local = services_dir(*this) / name.file_name();
  run_device_job(
      *this, caption, T("正在移除服务……"), ssh,
      [name, root](BoardAccess& board, const std::atomic<bool>&, const AutostartProgress&) {
        return remove_autostart_service(board, name, root);
      },
      [name, ssh, encoding, local](MainFrame& f, const AutostartReport& report) {
        trace_outputs(report);
        switch (report.outcome) {
          // Installed is again the general success value; here the service is gone from the board.
          // The local copy is deleted only now, so a service whose removal failed stays in the
          // list and can be tried again. The error code keeps a copy that is already missing from
          // throwing.
          case AutostartOutcome::Installed: {
            debug_print("Autostart service removed remote_path=" + report.remote_path);
            std::error_code rm;
            std::filesystem::remove(local, rm);
            f._message_box(wxs(name.file_name()) + T(" 已从设备上移除"), remove_caption(), wxOK | wxICON_INFORMATION,
                           &f);
            return;
          }
          // The local copy stays: the rest of the removal runs in the terminal, and its result is
          // not known here. The service is therefore still offered next time.
          case AutostartOutcome::NeedsPassword:
            offer_terminal(f, ssh, encoding, report, remove_caption());
            return;
          default:
            debug_print("Remove autostart service failed remote_path=" + report.remote_path + " error=" + report.error);
            f._message_box(wxs(report.error), T("移除开机自启动服务失败"), wxOK | wxICON_ERROR, &f);
        }
      });
}

// Connects the four menu commands to their handlers. A further shortcut needs its own ID and a
// line here, or its menu item does nothing.
void MainFrame::_bind_device_handlers() {
  Bind(wxEVT_MENU, &MainFrame::_on_shortcuts_reboot, this, ID_SHORTCUTS_REBOOT);
  Bind(wxEVT_MENU, &MainFrame::_on_shortcuts_poweroff, this, ID_SHORTCUTS_POWEROFF);
  Bind(wxEVT_MENU, &MainFrame::_on_shortcuts_autostart, this, ID_SHORTCUTS_AUTOSTART);
  Bind(wxEVT_MENU, &MainFrame::_on_shortcuts_remove_autostart, this, ID_SHORTCUTS_REMOVE_AUTOSTART);
}

}  // namespace korvanex

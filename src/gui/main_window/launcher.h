// Hands folders and web pages to the desktop: the default file manager and the default browser
// (xdg-open and its kin). Every command that opens something outside the program goes through the
// one process-wide launcher, so tests install a recorder and nothing real opens while they run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace korvanex {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Shows a folder in the desktop's file manager. False and `error` when nothing could be started.
  [[nodiscard]] virtual bool open_folder(const std::filesystem::path& folder, std::string& error) = 0;
  // Opens a web page in the default browser. False and `error` when nothing could be started.
  [[nodiscard]] virtual bool open_url(const std::string& url, std::string& error) = 0;
  // Opens a file with the desktop's default application for its type. False and `error` when
  // nothing could be started.
  [[nodiscard]] virtual bool open_file(const std::filesystem::path& file, std::string& error);
};

// The desktop's own handlers, through wxWidgets (xdg-open on Linux).
class DesktopLauncher : public Launcher {
 public:
  bool open_folder(const std::filesystem::path& folder, std::string& error) override;
  bool open_url(const std::string& url, std::string& error) override;
};

// The launcher in use (a DesktopLauncher until another is installed).
Launcher& launcher();
// Installs `replacement` and gives back the previous launcher (tests restore it afterwards).
std::unique_ptr<Launcher> set_launcher(std::unique_ptr<Launcher> replacement);

}  // namespace korvanex

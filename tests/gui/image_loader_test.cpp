// Loading the program's images: the drawn files of the build's program directory, and the quiet
// fallback to the art provider when the folder or a file is missing or damaged.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/log.h>

#include "gui/common/image_loader.h"
#include "platform/paths.h"

namespace korvanex {
namespace {

// Counts every message that would reach the user or the log window.
class CountingLog : public wxLog {
 public:
  int messages = 0;

 protected:
  void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++messages; }
};

class ScopedLogCounter {
 public:
  ScopedLogCounter() : _previous(wxLog::SetActiveTarget(&log)) {}
  ~ScopedLogCounter() {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(_previous);
  }
  CountingLog log;

 private:
  wxLog* _previous;
};

bool same_pixels(const wxBitmap& a, const wxBitmap& b) {
  if (a.IsOk() != b.IsOk()) return false;
  if (!a.IsOk()) return true;
  wxImage ia = a.ConvertToImage(), ib = b.ConvertToImage();
  if (ia.GetSize() != ib.GetSize()) return false;
  return std::equal(ia.GetData(), ia.GetData() + ia.GetWidth() * ia.GetHeight() * 3, ib.GetData());
}

TEST(ImageLoaderTest, MissingOrDamagedFilesGiveTheArtProvidersImageQuietly) {
  auto dir = std::filesystem::temp_directory_path() / ("korvanex-img-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "with" / "images");
  std::ofstream(dir / "with" / "images" / "SSH0.ico") << "not an icon at all";
  std::ofstream(dir / "with" / "images" / "empty.png");

  struct Case {
    std::filesystem::path program_dir;
    std::string file;
  } cases[] = {{dir / "none", "SSH0.ico"}, {dir / "with", "SFTP0.ico"}, {dir / "with", "SSH0.ico"},
               {dir / "with", "empty.png"}, {dir / "with", "../../with/images/SSH0.ico"}};
  ScopedLogCounter counter;
  for (wxSize size : {wxSize(16, 16), wxSize(30, 30), wxSize(80, 72)}) {
    wxBitmap art = wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, size);
    for (const Case& c : cases) {
      EXPECT_FALSE(load_image_file(c.program_dir, c.file, size).IsOk()) << c.file;
      EXPECT_TRUE(same_pixels(load_program_bitmap(c.program_dir, c.file, size), art)) << c.file;
    }
  }
  EXPECT_EQ(counter.log.messages, 0);
  std::filesystem::remove_all(dir);
}

// The images the build draws: every file the windows ask for loads at the sizes they use, shows
// its own colour (not the art provider's) and keeps a transparent outside corner.
TEST(ImageLoaderTest, DrawnImagesLoadAtEverySizeTheWindowsUse) {
  std::filesystem::path program_dir = executable_dir();
  ASSERT_TRUE(std::filesystem::is_directory(program_dir / "images"))
      << "build the korvanex_images target first";
  const char* icons[] = {"SSH0.ico", "SFTP0.ico", "Serial0.ico", "Local0.ico", "adb0.ico", "status0.ico",
                         "session.ico", "FWFlash.ico", "status.ico", "Shortcuts.ico", "Shortcuts0.ico",
                         "Korvanex.ico"};
  for (const char* name : icons) {
    for (int size : {16, 30, 48}) {
      wxBitmap bitmap = load_image_file(program_dir, name, wxSize(size, size));
      ASSERT_TRUE(bitmap.IsOk()) << name << " " << size;
      EXPECT_EQ(bitmap.GetSize(), wxSize(size, size));
      wxImage image = bitmap.ConvertToImage();
      ASSERT_TRUE(image.HasAlpha()) << name;
      EXPECT_EQ(image.GetAlpha(0, 0), 0) << name << " " << size;
      EXPECT_EQ(image.GetAlpha(size / 2, size / 2), 255) << name << " " << size;
    }
  }
  wxBitmap logo = load_image_file(program_dir, "zendrith.png", wxSize(80, 72));
  ASSERT_TRUE(logo.IsOk());
  EXPECT_EQ(logo.GetSize(), wxSize(80, 72));
}

}  // namespace
}  // namespace korvanex

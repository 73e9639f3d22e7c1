// Image files are decoded through wxImage so that .ico and .png read the same way on every
// toolkit; the two decoders are registered on first use because the application object does not
// register the optional image handlers.
#include "gui/common/image_loader.h"

#include <system_error>
#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>

namespace korvanex {
namespace {

void ensure_image_handlers() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
}

}  // namespace

wxBitmap load_image_file(const std::filesystem::path& program_dir, const std::string& file_name,
                         const wxSize& size) {
  std::error_code ec;
  std::filesystem::path path = program_dir / "images" / file_name;
  if (!std::filesystem::is_regular_file(path, ec)) return wxNullBitmap;
  ensure_image_handlers();
  // A damaged file would otherwise pop up a log message box.
  wxLogNull quiet;
  wxImage image;
  if (!image.LoadFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_ANY) || !image.IsOk())
    return wxNullBitmap;
  if (size.x > 0 && size.y > 0 && image.GetSize() != size)
    image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
  wxBitmap bitmap(image);
  return bitmap.IsOk() ? bitmap : wxNullBitmap;
}

wxBitmap load_program_bitmap(const std::filesystem::path& program_dir, const std::string& file_name,
                             const wxSize& size) {
  wxBitmap loaded = load_image_file(program_dir, file_name, size);
  if (loaded.IsOk()) return loaded;
  wxLogNull quiet;
  return wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, size);
}

}  // namespace korvanex

// The program's own images: files of the "images" folder of the program directory, scaled to the
// size the caller asks for. A missing folder, a missing file or a file that does not decode is not
// an error: the caller gets the art provider's generic file image instead, and nothing is reported.
#pragma once

#include <filesystem>
#include <string>
#include <wx/bitmap.h>
#include <wx/gdicmn.h>

namespace korvanex {

// The bitmap of images/<file_name> under `program_dir` at exactly `size`, resampled with high
// quality; the art provider's wxART_NORMAL_FILE image (client wxART_OTHER) when the file does not
// load. The result may still be invalid when the desktop theme has no such image.
wxBitmap load_program_bitmap(const std::filesystem::path& program_dir, const std::string& file_name,
                             const wxSize& size);

// Only the file: an invalid bitmap when it does not load.
wxBitmap load_image_file(const std::filesystem::path& program_dir, const std::string& file_name,
                         const wxSize& size);

}  // namespace korvanex

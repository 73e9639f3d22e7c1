// Chooses the page class for a configuration: "SFTP" and "STATUS" get their own pages, every other
// kind the terminal page.
#pragma once

#include "gui/main_window/main_frame.h"

namespace korvanex {

PageFactory default_page_factory();

}  // namespace korvanex

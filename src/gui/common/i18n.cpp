/*
 * Holds one process-wide translator in a function-local static, built on first use by whichever of
 * T or set_translator runs first.
 */
#include "gui/common/i18n.h"

namespace korvanex {
namespace {
Translator& translator() {
  static Translator instance;
  return instance;
}
}  // namespace

void set_translator(Translator t) { translator() = std::move(t); }

wxString T(std::string_view key) {
  if (const auto& t = translator()) return wxs(t(key));
  return wxs(key);
}

}  // namespace korvanex

#include "core/formatter.h"

namespace kovalix {

// The native build is for tests: it keeps the fixed English (United States) conventions that
// FormatSettings() starts with, so results do not depend on the machine's locale.
void LoadLocaleFormatSettings() {}

}  // namespace kovalix

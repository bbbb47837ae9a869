#pragma once

#include <cstdint>
#include <string>

namespace kovalix {

// The language the Welcome window offers first for the operating system's user interface language
// (a Windows language identifier: primary language in the low 10 bits, sub-language above): one of the
// built-in language names, "English" for a language the program has no table for.
std::string DefaultLanguageName(uint16_t LanguageId);

}  // namespace kovalix

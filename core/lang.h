#pragma once

#include <string>

namespace kovalix {

// Translates an English user-visible text into the current language. Units below the language table
// call this; the language table installs itself as the translator when it loads. Without one the
// text comes back as it is (English).
std::string Translate(const std::string& English);

using TTranslator = std::string (*)(const std::string& English);
// Installs the translator (nullptr: none). UI thread only, like every language change.
void SetTranslator(TTranslator Translator);

}  // namespace kovalix

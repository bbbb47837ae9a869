#pragma once

#include <string>

// The system clipboard's text, as Unicode (CF_UNICODETEXT); the program's side is UTF-8.
namespace kovalix::ui {

// Replaces the clipboard's contents with Text. Raises Exception when the clipboard stays busy (another
// program holds it open) or the system refuses the data.
void SetClipboardText(const std::string& Text);
// The clipboard's text; empty when it holds none or cannot be opened.
std::string ClipboardText();

}  // namespace kovalix::ui

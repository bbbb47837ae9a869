#include "core/lang.h"

namespace kovalix {

namespace {
TTranslator CurrentTranslator = nullptr;
}

std::string Translate(const std::string& English) {
    return CurrentTranslator ? CurrentTranslator(English) : English;
}

void SetTranslator(TTranslator Translator) { CurrentTranslator = Translator; }

}  // namespace kovalix

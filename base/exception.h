#pragma once

#include <exception>
#include <string>

namespace kovalix {

// The one exception base of the program: a message text in English (or already translated by the
// raiser). The application's handler shows Message() in an error box.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// Ends the action under way without a word: the application's handler shows nothing for it (the user
// already said no, or was already told why).
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

}  // namespace kovalix

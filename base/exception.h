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
    // The user has been told of this error already (by the raiser's own notice, or by saying no): the
    // application's handler shows nothing for it, and whoever catches it need not show it again.
    bool AlreadyTold() const noexcept { return FAlreadyTold; }
    void SetAlreadyTold() noexcept { FAlreadyTold = true; }

private:
    std::string FMessage;
    bool FAlreadyTold = false;
};

// Ends the action under way without a word (the user already said no, or was already told why).
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") { SetAlreadyTold(); }
};

}  // namespace kovalix

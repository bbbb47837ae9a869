#pragma once

#include "base/object.h"

namespace kovalix {

// A bound "method of an object" taking the sender, comparable so that a subscriber can remove exactly
// the handler it added. Holds no ownership: the subscriber must remove it before it dies.
//   TNotifyEvent::Of<&TMyForm::LogChanged>(this)
class TNotifyEvent {
public:
    using TCode = void (*)(void* Data, TObject* Sender);

    TNotifyEvent() = default;
    TNotifyEvent(TCode Code, void* Data) : FCode(Code), FData(Data) {}

    template <auto Method, class C>
    static TNotifyEvent Of(C* Object) {
        return TNotifyEvent([](void* Data, TObject* Sender) { (static_cast<C*>(Data)->*Method)(Sender); }, Object);
    }

    explicit operator bool() const { return FCode != nullptr; }
    void operator()(TObject* Sender) const {
        if (FCode) FCode(FData, Sender);
    }
    bool operator==(const TNotifyEvent&) const = default;

private:
    TCode FCode = nullptr;
    void* FData = nullptr;
};

}  // namespace kovalix

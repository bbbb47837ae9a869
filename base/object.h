#pragma once

namespace kovalix {

// Root of the polymorphic classes that appear as the sender of a notify event.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

}  // namespace kovalix

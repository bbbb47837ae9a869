#pragma once

#include <string>

namespace kovalix {

// A polling device that can name its source in one line for people (a router's host and WAN
// interface, a gateway's name). Router and gateway devices implement it beside TRemoteDevice; the
// adapters dialog shows it as the source's detail line.
class TDeviceText {
public:
    virtual ~TDeviceText() = default;
    virtual std::string ToString() const = 0;
};

}  // namespace kovalix

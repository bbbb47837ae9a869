#pragma once

// A remote source's polling device that polls nothing, so its source never counts: what a test or a
// benchmark hands TAdapterItem::SetDeviceFactory when the stored sources must exist but stay quiet.
// It keeps the configuration text it is given, so the source's stored NAME reads back unchanged.
#include <string>

#include "core/net/monitoring.h"

namespace kovalix::test {

class TIdleDevice : public TRemoteDevice {
public:
    ~TIdleDevice() override { Shutdown(); }
    void SetConfig(const std::string& Text) override { FConfig = Text; }
    std::string GetConfig() override { return FConfig; }

protected:
    void Poll() override {}

private:
    std::string FConfig;
};

}  // namespace kovalix::test

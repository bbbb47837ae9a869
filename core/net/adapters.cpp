#include "core/net/adapters.h"

#include "core/lang.h"

namespace kovalix {

namespace {
TAdapterItem::TDeviceFactory& DeviceFactory() {
    static TAdapterItem::TDeviceFactory Factory;
    return Factory;
}
TAdapterNameStore* NameStore = nullptr;
}  // namespace

uint32_t CounterDiff(uint32_t Old, uint32_t New) {
    if (New > Old) return New - Old;
    if (New < Old && Old >= 0x80000000u && New < 0x7FFFFFFFu) return New - Old;  // wrapped: modulo 2^32
    return 0;
}

void TAdapterItem::SetDeviceFactory(TDeviceFactory Factory) { DeviceFactory() = std::move(Factory); }

void TAdapterItem::SetNameStore(TAdapterNameStore* Store) { NameStore = Store; }

TAdapterItem::~TAdapterItem() {
    FDevice.reset();  // stops and joins the polling thread before anything it reads goes
}

void TAdapterItem::SetActive(bool Value) {
    if (Value == FActive) return;
    if (Kind == akLocal) {
        FActive = Value;
        return;
    }
    if (!Value) {
        FActive = false;
        FDevice.reset();
        return;
    }
    auto& Factory = DeviceFactory();
    if (!Factory) throw Exception("No polling device is available for sources of kind " + std::to_string(Kind));
    std::unique_ptr<TRemoteDevice> NewDevice = Factory(Kind);
    if (!NewDevice) throw Exception("No polling device is available for sources of kind " + std::to_string(Kind));
    NewDevice->SetConfig(Name);
    NewDevice->Start();
    FDevice = std::move(NewDevice);
    FActive = true;
}

void TAdapterItem::CountDirection(uint32_t Octets, uint32_t Packets, uint32_t& LastOctets, uint32_t& LastPackets,
                                  uint64_t& Pending, uint64_t& Session, TRateHistory& History) {
    // A zero on either side is no reading; a packet counter that fell means the source restarted.
    if (LastOctets != 0 && Octets != 0 && Packets >= LastPackets) {
        const uint32_t Delta = CounterDiff(LastOctets, Octets);
        Pending += Delta;
        Session += Delta;
        History.Push(Delta);
    } else {
        History.Push(0);
    }
    LastOctets = Octets;
    LastPackets = Packets;
}

void TAdapterItem::AddCounters(uint32_t InOctets, uint32_t OutOctets, uint32_t InPackets, uint32_t OutPackets) {
    CountDirection(InOctets, InPackets, LastInOctets, LastInPackets, PendingIn, SessionIn, Download);
    CountDirection(OutOctets, OutPackets, LastOutOctets, LastOutPackets, PendingOut, SessionOut, Upload);
}

void TAdapterItem::UpdateFromDevice() {
    if (!FDevice) {
        AddCounters(0, 0, 0, 0);
        return;
    }
    AddCounters(FDevice->InBytes(), FDevice->OutBytes(), FDevice->InPackets(), FDevice->OutPackets());
    RenameFromDevice();
}

void TAdapterItem::RenameFromDevice() {
    if (!FDevice) return;
    std::string Text = FDevice->GetConfig();
    if (Text == Name || Text == FRejectedName) return;
    if (NameStore) {
        try {
            NameStore->RenameAdapter(Name, Text);
        } catch (const EAdapterNameTaken&) {
            FRejectedName = std::move(Text);
            throw;
        }
    }
    Name = std::move(Text);
    FRejectedName.clear();
}

void TAdapterItem::Reset() {
    PendingIn = PendingOut = SessionIn = SessionOut = 0;
    LastInOctets = LastOutOctets = LastInPackets = LastOutPackets = 0;
    Download.Clear();
    Upload.Clear();
    if (FDevice) FDevice->ResetCounters();
}

std::string TAdapterItem::GetDisplayName() const { return Kind == akProcess ? Translate("Applications") : Description; }

bool TAdapterItem::GetDeviceStatus() const { return FDevice ? FDevice->Failed() : false; }

void TAdapterItem::GetHistory(TExportedHistory& Down, TExportedHistory& Up) const {
    Download.Export(Down);
    Upload.Export(Up);
}

void TAdapterItem::SetUnsavedTraffic(uint64_t In, uint64_t Out) {
    PendingIn = In;
    PendingOut = Out;
}

void TAdapterItem::ClearUnsaved() { PendingIn = PendingOut = 0; }

}  // namespace kovalix

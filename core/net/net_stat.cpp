// The portable part of the connection table: items, filters, order and hashes. The platform twins only
// read the system's tables and feed AddEntry.
#include "core/net/net_stat.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace kovalix {

namespace {

const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> Table = [] {
        std::array<uint32_t, 256> Result{};
        for (uint32_t N = 0; N < 256; ++N) {
            uint32_t C = N;
            for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            Result[N] = C;
        }
        return Result;
    }();
    return Table;
}

std::string EndpointText(const TIPAddr& Addr, uint16_t Port) {
    const std::string Host = Addr.AddrType == atIPv6 ? "[" + Addr.ToString() + "]" : Addr.ToString();
    return Host + ":" + std::to_string(Port);
}

// Bytes compare unsigned, so UTF-8 names order by code point after ASCII folding.
int CompareNames(const std::string& A, const std::string& B) {
    const std::size_t Common = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < Common; ++I) {
        const auto X = static_cast<unsigned char>(AsciiLower(A[I])), Y = static_cast<unsigned char>(AsciiLower(B[I]));
        if (X != Y) return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

template <typename T>
int CompareValues(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

int CompareItems(const TNetStatItem& A, const TNetStatItem& B, uint8_t SortMode) {
    int Result = 0;
    if (SortMode == 0)
        Result = CompareValues(A.PID, B.PID);
    else if (SortMode == 1)
        Result = CompareNames(A.ModuleName, B.ModuleName);
    if (Result == 0) Result = CompareValues(A.Protocol, B.Protocol);
    if (Result == 0) Result = CompareValues<int>(A.State, B.State);
    if (Result == 0) Result = TIPAddr::Compare(A.LocalAddr, B.LocalAddr);
    if (Result == 0) Result = CompareValues(A.LocalPort, B.LocalPort);
    if (Result == 0) Result = TIPAddr::Compare(A.RemoteAddr, B.RemoteAddr);
    if (Result == 0) Result = CompareValues(A.RemotePort, B.RemotePort);
    return Result;
}

}  // namespace

uint32_t Crc32(uint32_t Crc, const void* Data, std::size_t Size) {
    const auto& Table = CrcTable();
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    Crc = ~Crc;
    for (std::size_t I = 0; I < Size; ++I) Crc = Table[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

bool ReadSystemTable(const std::function<uint32_t(void* Buffer, uint32_t& Size)>& Call, std::vector<uint8_t>& Buffer) {
    uint32_t Size = 0;
    if (Call(nullptr, Size) != TableBufferTooSmall) return false;
    // The table may grow between the size query and the read (a connection opens): the read then asks for
    // more again, and the new size is taken a few times before giving up on this table.
    for (int Attempt = 0; Attempt <= MaxTableRetries; ++Attempt) {
        Buffer.assign(Size, 0);
        const uint32_t Answer = Call(Buffer.empty() ? nullptr : Buffer.data(), Size);
        if (Answer == 0) return true;
        if (Answer != TableBufferTooSmall) return false;
    }
    return false;
}

std::string TNetStatItem::LocalEndpointText() const { return EndpointText(LocalAddr, LocalPort); }

std::string TNetStatItem::RemoteEndpointText() const {
    return Protocol == npUdp ? "*:*" : EndpointText(RemoteAddr, RemotePort);
}

std::string TNetStatItem::StateText(TNetStatTcpState State) {
    static const char* const Names[] = {
        "",         "CLOSED",    "LISTENING",  "SYN_SENT", "SYN_RECEIVED", "ESTABLISHED",
        "FIN_WAIT", "FIN_WAIT2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK",     "TIME_WAIT"};
    return State <= tsTimeWait ? Names[State] : "";
}

std::string TNetStatItem::StateText() const { return StateText(State); }

bool TNetStatItem::Equals(const TNetStatItem& Other) const {
    return Protocol == Other.Protocol && State == Other.State && TIPAddr::Equal(LocalAddr, Other.LocalAddr) &&
           TIPAddr::Equal(RemoteAddr, Other.RemoteAddr) && LocalPort == Other.LocalPort &&
           RemotePort == Other.RemotePort && PID == Other.PID && ModuleName == Other.ModuleName &&
           ModulePath == Other.ModulePath;
}

uint32_t TNetStatItem::GetHashCode() const {
    // The address records are zero-filled by their constructors, so hashing their bytes is stable.
    const uint8_t StateByte = State;
    uint32_t Crc = Crc32(0, &Protocol, 1);
    Crc = Crc32(Crc, &StateByte, 1);
    Crc = Crc32(Crc, &LocalAddr, sizeof LocalAddr);
    Crc = Crc32(Crc, &RemoteAddr, sizeof RemoteAddr);
    Crc = Crc32(Crc, &LocalPort, sizeof LocalPort);
    Crc = Crc32(Crc, &RemotePort, sizeof RemotePort);
    Crc = Crc32(Crc, &PID, sizeof PID);
    Crc = Crc32(Crc, ModulePath.data(), ModulePath.size());
    return Crc32(Crc, ModuleName.data(), ModuleName.size());
}

void TNetStat::Update() {
    Clear();
    Refresh();
    Sort();
}

void TNetStat::AddEntry(const TIPAddr& LocalAddr, const TIPAddr& RemoteAddr, uint16_t LocalPort, uint16_t RemotePort,
                        uint8_t Protocol, TNetStatTcpState State, uint32_t PID, const std::string& ModuleName,
                        const std::string& ModulePath) {
    if (LocalPort == 0) return;
    if (LocalAddr.IsLoopback() || RemoteAddr.IsLoopback()) return;
    if (HideUnnamed && ModuleName.empty() && ModulePath.empty()) return;
    if (Protocol == npTcp && TcpStateMask != 0 && (State > 15 || !(TcpStateMask & (1u << State)))) return;
    auto Item = std::make_unique<TNetStatItem>();
    Item->LocalAddr = LocalAddr;
    Item->RemoteAddr = RemoteAddr;
    Item->LocalPort = LocalPort;
    Item->RemotePort = RemotePort;
    Item->Protocol = Protocol;
    Item->State = State;
    Item->PID = PID;
    Item->ModuleName = ModuleName;
    Item->ModulePath = ModulePath;
    FItems.push_back(std::move(Item));
}

void TNetStat::Sort() {
    // Stable: entries whose whole key ties keep the order the system listed them in, so two refreshes of an
    // unchanged system give the same order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const auto& A, const auto& B) { return CompareItems(*A, *B, SortMode) < 0; });
}

}  // namespace kovalix

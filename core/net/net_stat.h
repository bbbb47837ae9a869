#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "core/net/net_util.h"

namespace kovalix {

// ---- Connection table ----------------------------------------------------------------------------------------------

enum TNetStatTcpState : uint8_t {
    tsNone,
    tsClosed,
    tsListen,
    tsSynSent,
    tsSynRecv,
    tsEstab,
    tsFinWait1,
    tsFinWait2,
    tsCloseWait,
    tsClosing,
    tsLastAck,
    tsTimeWait
};

enum : uint8_t { npTcp = 0, npUdp = 1 };

// One TCP connection or UDP socket with its owner.
class TNetStatItem : public TObject {
public:
    TIPAddr LocalAddr;
    TIPAddr RemoteAddr;  // UDP: the unspecified address of the family
    uint16_t LocalPort = 0;
    uint16_t RemotePort = 0;  // UDP: 0
    uint8_t Protocol = npTcp;
    TNetStatTcpState State = tsNone;  // UDP: tsNone
    uint32_t PID = 0;
    std::string ModuleName;  // may be empty
    std::string ModulePath;  // may be empty

    // "10.0.0.5:50123", "[fe80::1]:443".
    std::string LocalEndpointText() const;
    // "*:*" for UDP, else as the local text.
    std::string RemoteEndpointText() const;
    // "LISTENING", "ESTABLISHED", ...; empty for tsNone.
    std::string StateText() const;
    static std::string StateText(TNetStatTcpState State);

    bool Equals(const TNetStatItem& Other) const;
    // CRC-32 of the fields; equal items hash alike. Compare only within one run.
    uint32_t GetHashCode() const;
    void Assign(const TNetStatItem& Other) { *this = Other; }
};

// A filtered, sorted snapshot of the connection table; owns its items. Belongs to one (UI) thread.
class TNetStat : public TObject {
public:
    // Drops entries whose module name and path are both empty.
    bool HideUnnamed = false;
    // 0 by process id, 1 by module name (ASCII case-insensitive), anything else no primary key.
    uint8_t SortMode = 0;
    // 0 keeps every TCP entry; else bit n keeps TCP entries in state n.
    uint16_t TcpStateMask = 0;

    // The platform's table, filters off. Refresh failures leave tables out; nothing throws.
    static std::unique_ptr<TNetStat> CreatePlatform();

    TNetStat() = default;
    TNetStat(const TNetStat&) = delete;
    TNetStat& operator=(const TNetStat&) = delete;

    // Clears, refreshes and sorts.
    void Update();
    // Fills the list through AddEntry from the system's tables.
    virtual void Refresh() = 0;
    // Appends an entry unless a filter drops it: local port 0, a loopback end (exactly 127.0.0.1 or ::1),
    // HideUnnamed without a name and path, a TCP state outside TcpStateMask.
    void AddEntry(const TIPAddr& LocalAddr, const TIPAddr& RemoteAddr, uint16_t LocalPort, uint16_t RemotePort,
                  uint8_t Protocol, TNetStatTcpState State, uint32_t PID, const std::string& ModuleName,
                  const std::string& ModulePath);
    // Ascending by the SortMode key, protocol, state, local address, local port, remote address, remote port.
    void Sort();

    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    TNetStatItem& operator[](std::size_t Index) const { return *FItems[Index]; }

private:
    std::vector<std::unique_ptr<TNetStatItem>> FItems;
};

// The zlib CRC-32 of Size bytes continued from Crc (0 to start).
uint32_t Crc32(uint32_t Crc, const void* Data, std::size_t Size);

// A system table that answers its size first: Call(Buffer, Size) with a null buffer asks the size. A
// call that answers "too small" (122) again because the table grew meanwhile is retried with the new size,
// at most MaxTableRetries times. True with Buffer filled on success (0); any other answer gives false.
inline constexpr uint32_t TableBufferTooSmall = 122;
inline constexpr int MaxTableRetries = 5;
bool ReadSystemTable(const std::function<uint32_t(void* Buffer, uint32_t& Size)>& Call, std::vector<uint8_t>& Buffer);

}  // namespace kovalix

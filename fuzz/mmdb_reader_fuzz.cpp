// Geolocation database files as they may come from the network: opening and looking up addresses of
// every kind either reads records or raises EMMDBError, never reads outside the file (the sanitizers
// catch that) and never loops without end. The input is the whole file; the addresses are fixed so
// the fuzzer spends its effort on the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_io.h"
#include "core/services/maxmind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    using namespace kovalix;
    // Both paths of the reader: one block of memory, and reads through ReadAt.
    struct TPositional : TReadSource {
        TMemoryReadSource& Inner;
        explicit TPositional(TMemoryReadSource& I) : Inner(I) {}
        uint64_t Size() const override { return Inner.Size(); }
        void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) override { Inner.ReadAt(Offset, Buffer, Count); }
    };
    TMemoryReadSource Memory(std::string(reinterpret_cast<const char*>(Data), Size));
    TPositional Positional(Memory);
    for (TReadSource* Source : {static_cast<TReadSource*>(&Memory), static_cast<TReadSource*>(&Positional)}) {
        try {
            TMMDBReader Reader(*Source);
            for (const char* Address : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "192.0.2.2", "::", "2001:db8::1",
                                        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
                try {
                    TMMDBValue Value;
                    Reader.Lookup(Address, Value);
                } catch (const EMMDBError&) {}
            }
        } catch (const EMMDBError&) {}
    }
    return 0;
}

#pragma once

// A VFS over the system's own whose writes can be made to fail, as a full disk (SQLITE_FULL) or a
// failing device (SQLITE_IOERR_WRITE) fails them: every file a connection opened through Uri() (the
// database, its journal) is read and synced as usual, but while FailWith is set each write returns
// it and writes nothing. One object at a time; it must outlive the connections it served.
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kovalix::test {

class TFailingVfs {
public:
    static constexpr const char* Name = "kovalix-failing";
    std::atomic<int> FailWith{SQLITE_OK};  // SQLITE_OK: writes go through
    std::atomic<int> FailedWrites{0};
    // Only the database file's writes fail: its journal still fits, the file's growth or its pages'
    // overwrite at COMMIT does not (SQLite then has a journal to roll back from a half-written file).
    std::atomic<bool> OnlyDatabase{false};

    TFailingVfs() {
        FReal = sqlite3_vfs_find(nullptr);
        if (!FReal) throw std::runtime_error("no default VFS");
        FVfs = *FReal;
        FVfs.zName = Name;
        FVfs.pNext = nullptr;
        FVfs.pAppData = this;
        FVfs.szOsFile = static_cast<int>(sizeof(TFile)) + FReal->szOsFile;
        FVfs.xOpen = &Open;
        if (sqlite3_vfs_register(&FVfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the VFS");
    }
    ~TFailingVfs() { sqlite3_vfs_unregister(&FVfs); }
    TFailingVfs(const TFailingVfs&) = delete;
    TFailingVfs& operator=(const TFailingVfs&) = delete;

    // The URI that opens Path through this VFS (the usage database accepts URIs).
    static std::string Uri(std::string Path) {
        for (char& C : Path)
            if (C == '\\') C = '/';
        return (Path.size() > 1 && Path[1] == ':' ? "file:///" : "file://") + Path + "?vfs=" + Name;
    }

private:
    // Ours first, the real file's storage right behind it.
    struct TFile {
        sqlite3_file Base;
        TFailingVfs* Owner;
        sqlite3_file* Real;
        bool Database;
    };

    static sqlite3_file* RealOf(sqlite3_file* File) { return reinterpret_cast<TFile*>(File)->Real; }

    static int Open(sqlite3_vfs* Vfs, sqlite3_filename Name, sqlite3_file* File, int Flags, int* OutFlags) {
        auto* Self = static_cast<TFailingVfs*>(Vfs->pAppData);
        auto* Ours = reinterpret_cast<TFile*>(File);
        Ours->Base.pMethods = nullptr;
        Ours->Owner = Self;
        Ours->Real = reinterpret_cast<sqlite3_file*>(Ours + 1);
        Ours->Database = (Flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int Result = Self->FReal->xOpen(Self->FReal, Name, Ours->Real, Flags, OutFlags);
        // A failed open leaves no methods: SQLite then closes nothing.
        if (Ours->Real->pMethods) Ours->Base.pMethods = &Methods;
        return Result;
    }

    static int Close(sqlite3_file* F) { return RealOf(F)->pMethods->xClose(RealOf(F)); }
    static int Read(sqlite3_file* F, void* Buffer, int Amount, sqlite3_int64 Offset) {
        return RealOf(F)->pMethods->xRead(RealOf(F), Buffer, Amount, Offset);
    }
    static int Write(sqlite3_file* F, const void* Buffer, int Amount, sqlite3_int64 Offset) {
        TFailingVfs& Owner = *reinterpret_cast<TFile*>(F)->Owner;
        const bool Spared = Owner.OnlyDatabase.load() && !reinterpret_cast<TFile*>(F)->Database;
        if (const int Failure = Owner.FailWith.load(); Failure != SQLITE_OK && !Spared) {
            ++Owner.FailedWrites;
            return Failure;
        }
        return RealOf(F)->pMethods->xWrite(RealOf(F), Buffer, Amount, Offset);
    }
    static int Truncate(sqlite3_file* F, sqlite3_int64 Size) { return RealOf(F)->pMethods->xTruncate(RealOf(F), Size); }
    static int Sync(sqlite3_file* F, int Flags) { return RealOf(F)->pMethods->xSync(RealOf(F), Flags); }
    static int FileSize(sqlite3_file* F, sqlite3_int64* Size) {
        return RealOf(F)->pMethods->xFileSize(RealOf(F), Size);
    }
    static int Lock(sqlite3_file* F, int Level) { return RealOf(F)->pMethods->xLock(RealOf(F), Level); }
    static int Unlock(sqlite3_file* F, int Level) { return RealOf(F)->pMethods->xUnlock(RealOf(F), Level); }
    static int CheckReservedLock(sqlite3_file* F, int* Out) {
        return RealOf(F)->pMethods->xCheckReservedLock(RealOf(F), Out);
    }
    static int FileControl(sqlite3_file* F, int Op, void* Arg) {
        return RealOf(F)->pMethods->xFileControl(RealOf(F), Op, Arg);
    }
    static int SectorSize(sqlite3_file* F) { return RealOf(F)->pMethods->xSectorSize(RealOf(F)); }
    static int DeviceCharacteristics(sqlite3_file* F) { return RealOf(F)->pMethods->xDeviceCharacteristics(RealOf(F)); }

    // Version 1: no shared memory (the usage database keeps a rollback journal) and no memory mapping.
    static constexpr sqlite3_io_methods Methods = {
        1,
        &Close,
        &Read,
        &Write,
        &Truncate,
        &Sync,
        &FileSize,
        &Lock,
        &Unlock,
        &CheckReservedLock,
        &FileControl,
        &SectorSize,
        &DeviceCharacteristics,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };

    sqlite3_vfs* FReal = nullptr;
    sqlite3_vfs FVfs{};
};

}  // namespace kovalix::test

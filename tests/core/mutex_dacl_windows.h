#pragma once

// Windows build only: the DACL check every named mutex of the program must pass.

#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <map>
#include <string>

#include "base/utf.h"

namespace kovalix::test {

// SYSTEM and administrators keep full control; every other signed-in account may wait for and release
// the mutex but not rewrite its DACL or take it over. Mutex needs READ_CONTROL.
inline void ExpectSharedMutexDacl(HANDLE Mutex) {
    PACL Dacl = nullptr;
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(Mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &Dacl, nullptr,
                              &Descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(Dacl, nullptr) << "a NULL DACL grants everyone everything";

    std::map<std::wstring, ACCESS_MASK> Granted;
    for (DWORD Index = 0; Index < Dacl->AceCount; ++Index) {
        void* Ace = nullptr;
        ASSERT_TRUE(GetAce(Dacl, Index, &Ace));
        ASSERT_EQ(static_cast<ACE_HEADER*>(Ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        auto* Allowed = static_cast<ACCESS_ALLOWED_ACE*>(Ace);
        wchar_t* Sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(&Allowed->SidStart, &Sid));
        Granted[Sid] |= Allowed->Mask;
        LocalFree(Sid);
    }
    LocalFree(Descriptor);

    EXPECT_EQ(Granted.size(), 3u);
    // Generic rights may be stored as given or mapped to the mutex's specific rights.
    for (const wchar_t* Full : {L"S-1-5-18", L"S-1-5-32-544"}) {
        SCOPED_TRACE(WideToUtf8(Full));
        EXPECT_TRUE(Granted[Full] == GENERIC_ALL || (Granted[Full] & MUTEX_ALL_ACCESS) == MUTEX_ALL_ACCESS)
            << std::hex << Granted[Full];
    }
    const ACCESS_MASK Users = Granted[L"S-1-5-11"];
    EXPECT_EQ(Users, static_cast<ACCESS_MASK>(SYNCHRONIZE | MUTEX_MODIFY_STATE)) << std::hex << Users;
    EXPECT_EQ(Users & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL | GENERIC_WRITE), 0u);
}

}  // namespace kovalix::test

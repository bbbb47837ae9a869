#pragma once

// The program's globals as the window tests start and leave them: the adapter list, the settings and
// the usage database are made afresh on first use from a database file of the test's own (the settings
// are stored there too), and message boxes go to the test instead of the screen.
#include <string>
#include <utility>

#include "core/db.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "ui/dialogs.h"

namespace kovalix::test {

// Drops whatever an earlier test left and points the usage database at UsageDBFile. Call before
// anything reads the settings or the database.
inline void BeginProgramGlobals(const std::string& UsageDBFile, ui::TMessageDlgHandler OnMessageBox) {
    FreeAdapterList();
    FreeSettings();
    FreeUsageDB();
    SetUsageDBFileName(UsageDBFile);
    ui::SetMessageDlgHandler(std::move(OnMessageBox));
}

// Undoes BeginProgramGlobals and puts the language back to English. Call once the test's windows are
// gone: a window still closing may read the settings or the database. The adapter list goes first: its
// polling threads may use the settings and the database until it is freed.
inline void EndProgramGlobals() {
    ui::SetMessageDlgHandler(nullptr);
    FreeAdapterList();
    FreeSettings();
    FreeUsageDB();
    SetUsageDBFileName("");
    Language().SetLanguage("English");
}

}  // namespace kovalix::test

#include "tests/app/program_forms.h"

#include <cmath>
#include <memory>

#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/net/monitoring.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/form_prep.h"
#include "shell/graph.h"
#include "shell/pass_prompt.h"
#include "shell/process_properties.h"
#include "shell/timed_message.h"
#include "shell/welcome.h"
#include "tests/core/net/idle_device.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "windows/downtime.h"
#include "windows/quota.h"
#include "windows/quota_modify.h"
#include "windows/reset_init.h"
#include "windows/uptime.h"
#include "windows/usage_report.h"

namespace kovalix {

namespace {

ui::TForm* Shown(ui::TForm* Form) {
    Form->Show();
    return Form;
}

}  // namespace

std::vector<TProgramForm> ProgramForms() {
    return {
        {"Welcome",
         [] {
             // The language the user picked there, so that showing it keeps the current one.
             auto* Form = new TfmWelcome(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = {}});
             Form->cmbLang->SetItemIndex(Form->cmbLang->IndexOf(Language().CurrentName()));
             return Shown(Form);
         }},
        {"About", [] { return static_cast<ui::TForm*>(TfmAbout::ShowSingle()); }},
        {"usage report", [] { return static_cast<ui::TForm*>(ShowUsageReport()); }},
        {"reset dialog", [] { return Shown(new TfmResetInit("alice", 1)); }},
        {"password prompt", [] { return Shown(new TfmPassPrompt(nullptr)); }},
        {"timed message", [] { return static_cast<ui::TForm*>(TfmTimedMessage::ShowTimed(60, "notice")); }},
        {"quota reminder",
         [] {
             return static_cast<ui::TForm*>(TfmTimedMessagePostpone::ShowTimed(60, "notice", {50, {}}));
         }},
        {"shutdown warning", [] { return static_cast<ui::TForm*>(TfmTimedMessageShutdown::ShowTimed(60, "notice")); }},
        {"process properties",
         [] {
             // The rows the usage report's Applications tab gives it.
             auto* Form = new TfmProcessProperties(nullptr);
             Form->AddProperty(Translate("Application"), "C:\\Program Files\\Browser\\browser.exe");
             Form->AddProperty(Translate("Description"), "Browser");
             return Shown(Form);
         }},
        {"quota window", [] { return static_cast<ui::TForm*>(ShowQuota()); }},
        {"quota editor",
         [] {
             auto* Form = new TfmQuotaModify(nullptr);
             Form->SetQuotaHours(0);
             return Shown(Form);
         }},
        {"quota editor on/off-peak",
         [] {
             auto* Form = new TfmQuotaModify(nullptr);
             Form->SetQuotaHours(1);
             return Shown(Form);
         }},
        {"connection monitor", [] { return static_cast<ui::TForm*>(ShowUptime()); }},
        {"downtime view", [] { return Shown(new TfmDowntime(nullptr, std::floor(Now()) - 1)); }},
        {"graph window",
         [] {
             auto* Form = new TfmGraph("{eth}");
             Form->SetCaption("Ethernet");
             return Shown(Form);
         }},
    };
}

TProgramFormsEnvironment::TProgramFormsEnvironment() {
    ui::Application().Initialize();
    test::BeginProgramGlobals(FDir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
    // The stored sources' pollers: nothing counts while the windows are looked at.
    TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
    {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{eth}', 0, 'Ethernet', 1), "
                "(2, '{wifi}', 0, 'Wi-Fi', 1)");
        DB.Exec("INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob')");
    }
    Settings().Load();
    Settings().TrackMode = 1;  // the Applications tab shows too
    AdapterList().LoadFromDB();
    Language().LoadBuiltIn();
    InstallFormPreparation();
}

TProgramFormsEnvironment::~TProgramFormsEnvironment() {
    test::EndProgramGlobals();
    TAdapterItem::SetDeviceFactory(nullptr);
}

}  // namespace kovalix

// The new-version dialog under wine: its texts from the checker, its layout inside the window, and
// "Download Now" opening the download page and closing it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/online_update.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "ui_win/ui_test_util.h"
#include "windows/update_found.h"

namespace kovalix {
namespace {

TEST(UpdateFoundTest, ShowsBothVersionsAndDownloadNowOpensThePageAndCloses) {
    TOnlineUpdate Update("http://127.0.0.1:1/v.txt", "https://download.test/kovalix/");
    Update.FoundCaption = "Found";
    Update.NewVersionText = "New version of %s!";
    auto* Form = new TfmUpdateFound(Update, "25.7.0.0", "25.8.0.0\n");
    std::vector<std::string> Opened;
    Form->OpenUrl = [&Opened](const std::string& Url) { Opened.push_back(Url); };
    bool Destroyed = false;
    Form->OnClose = [&Destroyed](TObject*, ui::TCloseAction& Action) {
        Action = ui::TCloseAction::Free;
        Destroyed = true;
    };
    Form->Show();
    EXPECT_EQ(Form->Caption(), "Found");
    EXPECT_EQ(Form->lbNewVersion->Caption(), "New version of Kovalix!");
    EXPECT_EQ(Form->lbYourVersion->Caption(), "Your version: 25.7.0.0");
    EXPECT_EQ(Form->lbRemoteVersion->Caption(), "New version: 25.8.0.0\n");
    EXPECT_EQ(Form->btnDownload->Caption(), "Download Now");
    // Top to bottom inside the client area: the note, your version, the new one, the button.
    const ui::TRect Client{0, 0, Form->ClientSizeDip().Width, Form->ClientSizeDip().Height};
    EXPECT_LT(Form->pnMain->BoundsDip().Bottom, Form->lbYourVersion->BoundsDip().Bottom + 1);
    EXPECT_LE(Form->lbYourVersion->BoundsDip().Bottom, Form->lbRemoteVersion->BoundsDip().Top);
    EXPECT_LE(Form->lbRemoteVersion->BoundsDip().Bottom, Form->btnDownload->BoundsDip().Top);
    EXPECT_LE(Form->btnDownload->BoundsDip().Bottom, Client.Bottom);
    EXPECT_GT(Form->lbNewVersion->BoundsDip().Width(), 100);

    Form->btnDownload->Click();
    ui::PumpUntil([&Destroyed] { return Destroyed; });
    EXPECT_TRUE(Destroyed);
    EXPECT_EQ(Opened, std::vector<std::string>{"https://download.test/kovalix/"});
}

}  // namespace
}  // namespace kovalix

#include "core/autostart.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalix {
namespace {

// What the registry tool is given: the value's command sits inside a quoted argument, so the quotes
// around the program's path are escaped; the value itself is the path in plain quotes and "/auto".
TEST(AutoStartTexts, TheAddParametersCarryTheQuotedPathEscapedInsideTheDataArgument) {
    struct TCase {
        std::string Path, Command, Add;
    };
    const TCase Cases[] = {
        {R"(C:\Program Files\Kovalix\kovalix.exe)", R"("C:\Program Files\Kovalix\kovalix.exe" /auto)",
         R"(ADD HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v Kovalix /t REG_SZ /d "\"C:\Program Files\Kovalix\kovalix.exe\" /auto")"},
        {"D:\\Ünïcødé\\k.exe", "\"D:\\Ünïcødé\\k.exe\" /auto",
         R"(ADD HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v Kovalix /t REG_SZ /d "\"D:\Ünïcødé\k.exe\" /auto")"},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(AutoStartCommand(C.Path), C.Command);
        EXPECT_EQ(AutoStartAddParameters("Kovalix", C.Path), C.Add);
    }
    EXPECT_EQ(AutoStartDeleteParameters("Kovalix"),
              R"(DELETE HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v Kovalix /f)");
}

}  // namespace
}  // namespace kovalix

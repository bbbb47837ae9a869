// The Linux twin of the OS services: what it takes from the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/os_util.h"

// Present only in sanitizer builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace kovalix {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back; owns a scratch folder.
class LinuxOSUtilTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of Template's own buffer, so data() is passed and Scratch then
    // names the folder it created. A null return fails SetUp before the test body runs.
    void SetUp() override {
        std::string Template = (fs::temp_directory_path() / "kovalix-osutil-XXXXXX").string();
        ASSERT_NE(mkdtemp(Template.data()), nullptr);
        Scratch = Template;
    }
    void TearDown() override {
        // Saved holds only the value each name had before the test's first change. Restoring each
        // entry once therefore brings back the outer environment, and unsets names that were
        // absent before.
        for (const auto& [Name, Value] : Saved)
            if (Value)
                setenv(Name.c_str(), Value->c_str(), 1);
            else
                unsetenv(Name.c_str());
        std::error_code Ignored;
        // The error_code overload reports a failed removal instead of throwing from TearDown.
        fs::remove_all(Scratch, Ignored);
    }
    void SetEnv(const std::string& Name, const char* Value) {
        // Only the first change of a name records its old value. Otherwise a second SetEnv of the
        // same name, as LC_ALL gets in the locale test, would save the test's own value and
        // restore that.
        if (!Saved.count(Name)) {
            const char* Old = std::getenv(Name.c_str());
            Saved[Name] = Old ? std::optional<std::string>(Old) : std::nullopt;
        }
        if (Value)
            setenv(Name.c_str(), Value, 1);
        else
            unsetenv(Name.c_str());
    }

    std::string Scratch;
    std::map<std::string, std::optional<std::string>> Saved;
};

TEST_F(LinuxOSUtilTest, TheUserDataFolderIsXdgDataHomeCreatedWithoutItsTrailingSlash) {
    // The folder does not exist beforehand, so the is_directory check shows that GetUserDataFolder
    // creates it.
    SetEnv("XDG_DATA_HOME", (Scratch + "/data/home/").c_str());
    EXPECT_EQ(OSUtilInstance().GetUserDataFolder(), Scratch + "/data/home");
    EXPECT_TRUE(fs::is_directory(Scratch + "/data/home"));
}

TEST_F(LinuxOSUtilTest, ARelativeXdgDataHomeIsIgnoredForTheHomeFolder) {
    SetEnv("XDG_DATA_HOME", "relative/data");
    SetEnv("HOME", Scratch.c_str());
    // With HOME set to Scratch, the fallback .local/share lands inside the scratch folder, where
    // its creation can be seen and TearDown removes it.
    EXPECT_EQ(OSUtilInstance().GetUserDataFolder(), Scratch + "/.local/share");
    EXPECT_TRUE(fs::is_directory(Scratch + "/.local/share"));
}

TEST_F(LinuxOSUtilTest, TheCommonDataFolderIsTheFirstAbsoluteXdgDataDir) {
    // The relative first entry is skipped and Scratch/common/ is taken with its trailing slash
    // stripped, so /usr/share is never reached.
    SetEnv("XDG_DATA_DIRS", ("relative:" + Scratch + "/common/:/usr/share").c_str());
    EXPECT_EQ(OSUtilInstance().GetCommonDataFolder(), Scratch + "/common");
    EXPECT_TRUE(fs::is_directory(Scratch + "/common"));
    // GetDataFolder appends both names, in order, to the common folder.
    EXPECT_EQ(OSUtilInstance().GetDataFolder("Quellnor", "Kovalix"), Scratch + "/common/Quellnor/Kovalix");
}

TEST_F(LinuxOSUtilTest, ExpandEnvironmentUsesTheWindowsNotation) {
    SetEnv("KOVALIX_TEST_VALUE", "value");
    // Passing nullptr unsets the name, so the unset cases hold whatever the outer environment
    // defines.
    SetEnv("KOVALIX_TEST_UNSET", nullptr);
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        {"%KOVALIX_TEST_VALUE%/x", "value/x"},
        {"a%KOVALIX_TEST_VALUE%%KOVALIX_TEST_VALUE%b", "avaluevalueb"},
        {"%KOVALIX_TEST_UNSET%", "%KOVALIX_TEST_UNSET%"},
        {"%KOVALIX_TEST_UNSET%KOVALIX_TEST_VALUE%", "%KOVALIX_TEST_UNSET%KOVALIX_TEST_VALUE%"},
        {"50%", "50%"},
        {"%%", "%%"},
        {"$KOVALIX_TEST_VALUE", "$KOVALIX_TEST_VALUE"},
    };
    // An unset name and a lone or empty pair of percent signs stay literal. In the fourth case the
    // percent that closes the unset name does not open KOVALIX_TEST_VALUE. The $ notation is not
    // expanded at all.
    for (const auto& Case : Cases) EXPECT_EQ(OSUtilInstance().ExpandEnvironment(Case.Text), Case.Expected) << Case.Text;
}

TEST_F(LinuxOSUtilTest, TheFirstDayOfWeekComesFromTheLocale) {
    SetEnv("LC_ALL", "C");
    EXPECT_EQ(OSUtilInstance().GetFirstDayOfWeek(), 7);  // the C locale's weeks begin on Sunday

    // A Monday locale, compiled for this test when the system has the locale sources.
    const std::string Locales = Scratch + "/locales";
    // localedef compiles de_DE into the scratch folder rather than a system one. Its output is
    // discarded and only the exit status is read.
    const std::string Command = "localedef -i de_DE -f UTF-8 " + Locales + "/de_DE.UTF-8 >/dev/null 2>&1";
    fs::create_directories(Locales);
    if (std::system(Command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    // LOCPATH makes glibc look for locales in the scratch folder first, so the freshly built de_DE
    // is found without being installed.
    SetEnv("LOCPATH", Locales.c_str());
    SetEnv("LC_ALL", "de_DE.UTF-8");
    // glibc's newlocale keeps a copy of LOCPATH it never frees; not ours to report.
    if (__lsan_disable) __lsan_disable();
    const int FirstDay = OSUtilInstance().GetFirstDayOfWeek();
    if (__lsan_enable) __lsan_enable();
    // The days count from 1 for Monday to 7 for Sunday, so the German locale gives 1 where the C
    // locale above gave 7.
    EXPECT_EQ(FirstDay, 1);
}

}  // namespace
}  // namespace kovalix

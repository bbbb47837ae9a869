#include "core/services/image_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kovalix {
namespace {

// A list whose images are the keys' texts; keys in Missing have no image.
class TTextImageList : public TDynamicImageList<std::string> {
public:
    explicit TTextImageList(std::int32_t Default = -1) : FDefault(Default) {}
    std::int32_t DefaultIndex() const override { return FDefault; }

    std::vector<std::string> Missing;
    std::vector<std::string> Store;
    std::map<std::string, int> Loads;

protected:
    bool LoadImage(const std::string& Key, std::string& Bitmap) override {
        EXPECT_TRUE(Bitmap.empty()) << "each load starts from an empty bitmap";
        ++Loads[Key];
        if (std::find(Missing.begin(), Missing.end(), Key) != Missing.end()) return false;
        Bitmap = "image of " + Key;
        return true;
    }
    std::int32_t AddImage(const std::string& Bitmap) override {
        Store.push_back(Bitmap);
        return static_cast<std::int32_t>(Store.size()) - 1;
    }

private:
    std::int32_t FDefault;
};

TEST(DynamicImageListTest, EachKeyIsLoadedOnceAndKeepsItsIndex) {
    TTextImageList List;
    const std::int32_t A = List.GetImageIndex("C:\\a.exe");
    const std::int32_t B = List.GetImageIndex("C:\\b.exe");
    const std::int32_t Empty = List.GetImageIndex("");
    EXPECT_EQ(List.GetImageIndex("C:\\a.exe"), A);
    EXPECT_EQ(List.GetImageIndex(""), Empty);
    // Keys compare exactly: a path in other case is another key.
    const std::int32_t Upper = List.GetImageIndex("C:\\A.EXE");

    EXPECT_EQ(std::vector<std::int32_t>({A, B, Empty, Upper}), std::vector<std::int32_t>({0, 1, 2, 3}));
    EXPECT_EQ(List.Store, std::vector<std::string>(
                              {"image of C:\\a.exe", "image of C:\\b.exe", "image of ", "image of C:\\A.EXE"}));
    for (const auto& [Key, Count] : List.Loads) EXPECT_EQ(Count, 1) << Key;
}

TEST(DynamicImageListTest, AKeyWithoutImageGetsTheDefaultAndIsNotRetried) {
    for (const std::int32_t Default : {-1, 0}) {
        TTextImageList List(Default);
        List.Missing = {"gone.exe"};
        EXPECT_EQ(List.GetImageIndex("gone.exe"), Default);
        EXPECT_EQ(List.GetImageIndex("gone.exe"), Default);
        EXPECT_EQ(List.Loads["gone.exe"], 1);
        EXPECT_TRUE(List.Store.empty()) << "a failed load adds nothing";
        // A later key that loads takes the store's next index.
        EXPECT_EQ(List.GetImageIndex("ok.exe"), 0);
    }
}

}  // namespace
}  // namespace kovalix

#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// An image list filled on demand: a caller asks for the image index of a text key (an executable's
// path, an address) and the list loads that key's image the first time, appends it and remembers the
// index; every later request is one dictionary probe, which matters because trees ask on every paint
// of every row. A key whose image could not be loaded keeps the default index and is never retried.
//
// The core knows no GUI: the list is a template over the bitmap type, and a subclass in the shell
// supplies the store (a toolkit image list) with AddImage. Images are never removed. User-interface
// thread only.
// Win32's LoadImage macro, where a Windows unit included windows.h first, would rename the member below
// in that unit only, so overrides elsewhere would not match it.
#ifdef LoadImage
#undef LoadImage
#endif

namespace kovalix {

template <class TBitmap>
class TDynamicImageList {
public:
    virtual ~TDynamicImageList() = default;

    // The index for Key, or DefaultIndex() when its image cannot be loaded. An empty key is a key like
    // any other.
    std::int32_t GetImageIndex(const std::string& Key) {
        if (const auto Found = FCache.find(Key); Found != FCache.end()) return Found->second;
        std::int32_t Index;
        {
            TBitmap Bitmap;  // freed in every case, before the key is stored
            Index = LoadImage(Key, Bitmap) ? AddImage(Bitmap) : DefaultIndex();
        }
        FCache.emplace(Key, Index);
        return Index;
    }

    // The index used when no image can be loaded.
    virtual std::int32_t DefaultIndex() const { return -1; }

protected:
    // Draws Key's image into Bitmap (empty on entry) and answers whether it succeeded.
    virtual bool LoadImage(const std::string& Key, TBitmap& Bitmap) = 0;
    // Appends a loaded image to the store (no mask) and answers its index.
    virtual std::int32_t AddImage(const TBitmap& Bitmap) = 0;

private:
    std::unordered_map<std::string, std::int32_t> FCache;  // compared exactly
};

}  // namespace kovalix

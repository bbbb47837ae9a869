#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/canvas.h"
#include "ui/component.h"
#include "ui/menus.h"

// Images of one size for tool bars, menus, tabs and item lists. Each image is kept as its source (a
// bitmap of any size, or a renderer that draws it at any pixel size) and realised per DPI when first
// asked for: as premultiplied bitmaps for the toolkit's own drawing, and as a system image list
// (32-bit, alpha) for native controls. A system image list keeps its handle for the life of this
// object: adding, replacing, deleting and clearing update every realised list in place, so a native
// control that holds the handle never sees it die.
//
// Events: change listeners run after every change (once per outermost BeginUpdate/EndUpdate); a
// listener removed while the list notifies is not called afterwards.
namespace kovalix::ui {

// Draws one image into Target, which arrives cleared to transparent at the pixel size wanted.
using TImageRenderer = std::function<void(TBitmap32& Target)>;

class TImageList : public TComponent, public TImageSource {
public:
    explicit TImageList(TComponent* Owner, int WidthDip = 16, int HeightDip = 16);
    ~TImageList() override;

    int WidthDip() const { return FWidthDip; }
    int HeightDip() const { return FHeightDip; }
    TSize SizePx(int Dpi) const;
    // A new size drops every image (the system lists stay, emptied).
    void SetSize(int WidthDip, int HeightDip);

    int Count() const { return static_cast<int>(FSources.size()); }
    // Appends an image and returns its index. A bitmap of another size is scaled smoothly to each
    // DPI's pixel size; a renderer is asked for each size itself (crisp vector art).
    int Add(const TBitmap32& Image);
    int Add(TImageRenderer Render);
    // Copies the icon's pixels (the caller keeps the icon); -1 when it has none.
    int AddIcon(HICON Icon);
    void Replace(int Index, const TBitmap32& Image);
    void Replace(int Index, TImageRenderer Render);
    void Delete(int Index);
    void Clear();

    // The image at Dpi, SizePx(Dpi) large, premultiplied; grey and faded when !Enabled. nullptr for an
    // index out of range. Valid until the next change of the list.
    const TBitmap32* Image(int Index, int Dpi, bool Enabled = true) override;
    // Blends an image at a pixel position; an index out of range draws nothing.
    void Draw(HDC Dc, int Index, int X, int Y, bool Enabled, int Dpi);
    void Draw(TBitmap32& Target, int Index, TPoint AtPx, bool Enabled, int Dpi);
    // The system image list for Dpi (ILC_COLOR32); owned by this object.
    HIMAGELIST Handle(int Dpi);

    // For menus (TImageSource).
    TSize ImageSizePx(int Dpi) override { return SizePx(Dpi); }

    void AddChangeListener(const void* Owner, std::function<void()> Listener);
    void RemoveChangeListeners(const void* Owner);
    void BeginUpdate();
    void EndUpdate();

private:
    struct TSource {
        TBitmap32 Bitmap;
        TImageRenderer Render;
    };
    struct TRealised {
        std::vector<TBitmap32> Normal;    // empty until drawn
        std::vector<TBitmap32> Disabled;  // empty until drawn
        HIMAGELIST Handle = nullptr;
    };
    struct TListener {
        const void* Owner;
        std::function<void()> Call;
        bool Removed = false;
    };

    int AddSource(TSource Source);
    void ReplaceSource(int Index, TSource Source);
    void CheckIndex(int Index) const;
    TBitmap32 Render(const TSource& Source, TSize SizePx) const;
    const TBitmap32& Normal(int Index, int Dpi);
    void AppendToHandle(TRealised& R, int Index, int Dpi);
    void Changed();

    int FWidthDip;
    int FHeightDip;
    std::vector<TSource> FSources;
    std::map<int, TRealised> FRealised;  // by DPI
    std::vector<std::shared_ptr<TListener>> FListeners;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

}  // namespace kovalix::ui

/*
 * Keeps each image as its source and caches, per DPI, premultiplied bitmaps rendered from it,
 * faded grey copies made from those, and an optional system image list. Normal renders a slot the
 * first time it is asked for, and Image derives the disabled copy from that slot. Handle builds a
 * system list once; from then on every Add, Replace, Delete and Clear edits the cached vectors and
 * any existing system list at the same index, so all of them stay parallel to FSources. Every
 * change ends in Changed, which notifies listeners unless an update is open.
 */
#include "ui/image_list.h"

#include <algorithm>

#include "base/exception.h"
#include "ui/bitmap_windows.h"
#include "ui/geometry.h"

namespace kovalix::ui {

namespace {

// System image lists take straight (not premultiplied) alpha, as icons do, and premultiply when they
// draw; handing them TBitmap32's premultiplied words would darken every soft edge twice.
HBITMAP StraightDib(const TBitmap32& Bmp) {
    TBitmap32 Straight(Bmp.Width(), Bmp.Height());
    // The product is taken in size_t, so a large width times height does not overflow int.
    const size_t N = static_cast<size_t>(Bmp.Width()) * Bmp.Height();
    const std::uint32_t* Src = Bmp.Bits();
    std::uint32_t* Dst = Straight.Bits();
    for (size_t I = 0; I < N; ++I) {
        // Each pixel is unpremultiplied and repacked as alpha, red, green, blue in one 32-bit
        // word, into a fresh bitmap of the same size.
        const TColorA C = TBitmap32::Unpremultiply(Src[I]);
        Dst[I] = std::uint32_t(C.A) << 24 | std::uint32_t(C.R) << 16 | std::uint32_t(C.G) << 8 | C.B;
    }
    return CreateDibFromBitmap(Straight);
}

// Grey by luminance and half as opaque. Luminance is linear, so it works on premultiplied words as they are.
TBitmap32 DisabledCopy(const TBitmap32& Normal) {
    TBitmap32 Out(Normal.Width(), Normal.Height());
    const size_t N = static_cast<size_t>(Normal.Width()) * Normal.Height();
    const std::uint32_t* Src = Normal.Bits();
    std::uint32_t* Dst = Out.Bits();
    for (size_t I = 0; I < N; ++I) {
        const std::uint32_t P = Src[I];
        const unsigned A = P >> 24, R = P >> 16 & 255, G = P >> 8 & 255, B = P & 255;
        // The weights sum to 10000, so a white pixel stays 255. For example, A 200 with R, G and B
        // at 100 gives Grey 100, then GA 100 and GG 50.
        const unsigned Grey = (2125 * R + 7154 * G + 721 * B + 5000) / 10000;
        // Clamping to A keeps the grey channel no greater than alpha, as a premultiplied word
        // needs, before both are halved with rounding up.
        const unsigned GA = (A + 1) / 2, GG = (std::min(Grey, A) + 1) / 2;
        Dst[I] = GA << 24 | GG << 16 | GG << 8 | GG;
    }
    return Out;
}

}  // namespace

// Sizes below 1 dip are raised to 1, so SizePx never starts from a zero or negative dip size.
TImageList::TImageList(TComponent* Owner, int WidthDip, int HeightDip)
    : TComponent(Owner), FWidthDip(std::max(1, WidthDip)), FHeightDip(std::max(1, HeightDip)) {}

// Only the system lists that were actually created are destroyed; the cached bitmaps go with the
// map.
TImageList::~TImageList() {
    for (auto& [Dpi, R] : FRealised)
        if (R.Handle) ImageList_Destroy(R.Handle);
}

TSize TImageList::SizePx(int Dpi) const { return {ScaleDip(FWidthDip, Dpi), ScaleDip(FHeightDip, Dpi)}; }

void TImageList::SetSize(int WidthDip, int HeightDip) {
    WidthDip = std::max(1, WidthDip);
    HeightDip = std::max(1, HeightDip);
    if (WidthDip == FWidthDip && HeightDip == FHeightDip) return;
    FWidthDip = WidthDip;
    FHeightDip = HeightDip;
    // Clearing the sources makes Count zero, which matches the vectors and system lists emptied
    // below.
    FSources.clear();
    for (auto& [Dpi, R] : FRealised) {
        R.Normal.clear();
        R.Disabled.clear();
        const TSize S = SizePx(Dpi);
        if (R.Handle) ImageList_SetIconSize(R.Handle, S.Width, S.Height);  // removes the images too
    }
    Changed();
}

void TImageList::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) throw Exception("Image index out of bounds (" + std::to_string(Index) + ")");
}

// There are three cases. A renderer draws at SizePx itself, a bitmap already of that size is
// copied, and any other non-empty bitmap is scaled by the canvas to fill the whole target. An
// empty bitmap with no renderer leaves Out as it was created.
TBitmap32 TImageList::Render(const TSource& Source, TSize SizePx) const {
    TBitmap32 Out(SizePx.Width, SizePx.Height);
    if (Source.Render) {
        Source.Render(Out);
        if (Out.Size() != SizePx) Out.SetSize(SizePx.Width, SizePx.Height);  // a renderer must not resize it
    } else if (Source.Bitmap.Size() == SizePx) {
        Out = Source.Bitmap;
    } else if (!Source.Bitmap.IsEmpty()) {
        CreateCanvas(Out)->DrawBitmap(Source.Bitmap, {0, 0, float(SizePx.Width), float(SizePx.Height)});
    }
    return Out;
}

void TImageList::AppendToHandle(TRealised& R, int Index, int Dpi) {
    // Normal renders and caches this DPI's bitmap before its straight-alpha copy goes to the
    // system list; the temporary DIB is deleted after adding.
    HBITMAP Dib = StraightDib(Normal(Index, Dpi));
    ImageList_Add(R.Handle, Dib, nullptr);
    if (Dib) DeleteObject(Dib);
}

int TImageList::AddSource(TSource Source) {
    // An empty slot is appended for each realised DPI, so every vector keeps one entry per source.
    // A DPI that has a system list gets the image rendered at once, so the indexes in the list and
    // in FSources agree.
    FSources.push_back(std::move(Source));
    const int Index = Count() - 1;
    for (auto& [Dpi, R] : FRealised) {
        R.Normal.emplace_back();
        R.Disabled.emplace_back();
        if (R.Handle) AppendToHandle(R, Index, Dpi);
    }
    Changed();
    return Index;
}

int TImageList::Add(const TBitmap32& Image) { return AddSource({Image, nullptr}); }

int TImageList::Add(TImageRenderer Render) { return AddSource({TBitmap32(), std::move(Render)}); }

int TImageList::AddIcon(HICON Icon) {
    TBitmap32 Bmp;
    // Returns -1 for a null icon, a failed conversion or an icon with no pixels; nothing is added
    // in those cases.
    if (!Icon || !BitmapFromIcon(Icon, Bmp) || Bmp.IsEmpty()) return -1;
    return Add(Bmp);
}

void TImageList::ReplaceSource(int Index, TSource Source) {
    CheckIndex(Index);
    FSources[static_cast<size_t>(Index)] = std::move(Source);
    // The cached normal and disabled bitmaps at Index are emptied for each DPI, so they are
    // rendered again from the new source. A system list gets the fresh image at the same index and
    // keeps its handle.
    for (auto& [Dpi, R] : FRealised) {
        R.Normal[static_cast<size_t>(Index)] = TBitmap32();
        R.Disabled[static_cast<size_t>(Index)] = TBitmap32();
        if (R.Handle) {
            HBITMAP Dib = StraightDib(Normal(Index, Dpi));
            ImageList_Replace(R.Handle, Index, Dib, nullptr);
            if (Dib) DeleteObject(Dib);
        }
    }
    Changed();
}

void TImageList::Replace(int Index, const TBitmap32& Image) { ReplaceSource(Index, {Image, nullptr}); }

void TImageList::Replace(int Index, TImageRenderer Render) { ReplaceSource(Index, {TBitmap32(), std::move(Render)}); }

void TImageList::Delete(int Index) {
    CheckIndex(Index);
    // Erasing shifts later indexes down by one in FSources, in both caches and in each system list
    // alike, so all of them stay aligned.
    FSources.erase(FSources.begin() + Index);
    for (auto& [Dpi, R] : FRealised) {
        R.Normal.erase(R.Normal.begin() + Index);
        R.Disabled.erase(R.Disabled.begin() + Index);
        if (R.Handle) ImageList_Remove(R.Handle, Index);
    }
    Changed();
}

void TImageList::Clear() {
    // An already empty list returns without notifying listeners.
    if (FSources.empty()) return;
    FSources.clear();
    for (auto& [Dpi, R] : FRealised) {
        R.Normal.clear();
        R.Disabled.clear();
        if (R.Handle) ImageList_RemoveAll(R.Handle);
    }
    Changed();
}

const TBitmap32& TImageList::Normal(int Index, int Dpi) {
    // FRealised[Dpi] creates an entry for a DPI not seen before. The resize brings its vectors up
    // to the source count, so a DPI first used after images were added still has a slot for each.
    // An empty slot means not yet rendered. Index must be in range.
    TRealised& R = FRealised[Dpi];
    R.Normal.resize(FSources.size());
    R.Disabled.resize(FSources.size());
    TBitmap32& Slot = R.Normal[static_cast<size_t>(Index)];
    if (Slot.IsEmpty()) Slot = Render(FSources[static_cast<size_t>(Index)], SizePx(Dpi));
    return Slot;
}

const TBitmap32* TImageList::Image(int Index, int Dpi, bool Enabled) {
    if (Index < 0 || Index >= Count()) return nullptr;
    const TBitmap32& N = Normal(Index, Dpi);
    if (Enabled) return &N;
    // The disabled copy is derived from the normal one and cached beside it, so it is computed
    // once per DPI until its slot is cleared.
    TBitmap32& D = FRealised[Dpi].Disabled[static_cast<size_t>(Index)];
    if (D.IsEmpty()) D = DisabledCopy(N);
    return &D;
}

void TImageList::Draw(HDC Dc, int Index, int X, int Y, bool Enabled, int Dpi) {
    if (const TBitmap32* Bmp = Image(Index, Dpi, Enabled)) PaintBitmapBlended(Dc, *Bmp, {X, Y});
}

void TImageList::Draw(TBitmap32& Target, int Index, TPoint AtPx, bool Enabled, int Dpi) {
    if (const TBitmap32* Bmp = Image(Index, Dpi, Enabled)) Target.Draw(*Bmp, AtPx);
}

HIMAGELIST TImageList::Handle(int Dpi) {
    // The list is created once per DPI and then kept. Its initial capacity is the current count,
    // at least 4, and it grows by 4; every existing image is appended in order. Failure throws
    // with the system error code.
    TRealised& R = FRealised[Dpi];
    if (R.Handle) return R.Handle;
    R.Normal.resize(FSources.size());
    R.Disabled.resize(FSources.size());
    const TSize S = SizePx(Dpi);
    R.Handle = ImageList_Create(S.Width, S.Height, ILC_COLOR32, std::max(4, Count()), 4);
    if (!R.Handle) throw Exception("Cannot create an image list (error " + std::to_string(GetLastError()) + ")");
    for (int I = 0; I < Count(); ++I) AppendToHandle(R, I, Dpi);
    return R.Handle;
}

void TImageList::AddChangeListener(const void* Owner, std::function<void()> Listener) {
    // Listeners are held by shared_ptr, so a snapshot taken in Changed keeps each one alive and
    // can still see its Removed flag.
    FListeners.push_back(std::make_shared<TListener>(TListener{Owner, std::move(Listener)}));
}

void TImageList::RemoveChangeListeners(const void* Owner) {
    // Listeners are marked before they are erased, because a notification already in progress
    // holds its own copies of these pointers and checks Removed before each call.
    for (auto& L : FListeners)
        if (L->Owner == Owner) L->Removed = true;
    std::erase_if(FListeners, [](const std::shared_ptr<TListener>& L) { return L->Removed; });
}

void TImageList::BeginUpdate() { ++FUpdateCount; }

void TImageList::EndUpdate() {
    // Only the outermost EndUpdate notifies, and only once, if something changed while updates
    // were open. An EndUpdate without a matching BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TImageList::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    const auto Snapshot = FListeners;  // listeners may add or remove listeners
    // Self turns false if a listener destroys this list, which ends the loop before it touches
    // freed members.
    TWeakRef<TImageList> Self(this);
    for (const auto& L : Snapshot) {
        if (!Self) return;  // a listener freed the list
        if (!L->Removed) L->Call();
    }
}

}  // namespace kovalix::ui

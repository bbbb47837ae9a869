// The virtual tree's repaint: a list of 100,000 rows, 40 rows on screen, five columns, an image in the
// first column and a selection, repainted whole (owner texts asked, cells drawn off screen, one blit).
// Beside it, the two ways of drawing the 200 cell texts that were weighed for it: GDI text on a memory
// DC (what the tree does) and the anti-aliased canvas over a 32-bit bitmap. What is compared takes
// turns in one case, each side in a window (or on a bitmap) of its own.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/win/win_bench.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/canvas.h"
#include "ui/form.h"
#include "ui/image_list.h"
#include "ui/virtual_tree.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

constexpr int RowCount = 100000;
constexpr int VisibleRows = 40;
constexpr int Columns = 5;
constexpr int RowHeightDip = 18;
constexpr int HeaderHeightDip = 25;

struct TListWindow {
    std::unique_ptr<TForm> Form;
    TVirtualTree* Tree = nullptr;
    TImageList Images{nullptr};
    std::vector<std::string> Names;
    int Requests = 0;

    TListWindow() {
        Application().Initialize();
        Form = std::make_unique<TForm>(nullptr);
        // Five columns of 112 and a vertical scroll bar fit the width: no horizontal bar takes rows away.
        Form->SetClientSizeDip(5 * 120, HeaderHeightDip + VisibleRows * RowHeightDip);
        Tree = new TVirtualTree(Form.get());
        Tree->SetAlign(TAlign::Client);
        Tree->SetBorder(false);
        Tree->SetRowHeightDip(RowHeightDip);
        Tree->SetHeaderHeightDip(HeaderHeightDip);
        TVirtualTreeOptions O;
        O.HeaderVisible = true;
        O.HeaderClickSorts = true;
        O.MultiSelect = true;
        Tree->SetOptions(O);
        for (const char* Caption : {"Application", "Local address", "Remote address", "Received", "Sent"})
            Tree->AddColumn(Caption, 112, Tree->ColumnCount() >= 3 ? THorzAlign::Right : THorzAlign::Left);
        Images.Add([](TBitmap32& B) { B.FillRect({2, 2, B.Width() - 2, B.Height() - 2}, TColorA{0, 120, 215, 255}); });
        Tree->SetImages(&Images);
        Names.reserve(RowCount);
        for (int I = 0; I < RowCount; ++I) Names.push_back("process" + std::to_string(I) + ".exe");
        Tree->OnInitNode = [this](TObject*, TVirtualNode*, TVirtualNode* Node, TNodeInitStates&) {
            Tree->SetNodeData(Node, reinterpret_cast<void*>(static_cast<size_t>(Tree->NodeIndex(Node))));
        };
        // Texts as a window answers them: one from the owner's data, the rest formatted into the
        // tree's reused buffer without allocating.
        Tree->OnGetText = [this](TObject*, TVirtualNode* Node, int Column, int, std::string& Text) {
            ++Requests;
            const auto Index = reinterpret_cast<size_t>(Tree->NodeData(Node));
            if (Column == 0) {
                Text = Names[Index];
                return;
            }
            char Buffer[48];
            char* End = Buffer + sizeof(Buffer);
            char* P = Buffer;
            const auto Number = [&](size_t V) { P = std::to_chars(P, End, V).ptr; };
            const auto Literal = [&](const char* S) {
                while (*S && P < End) *P++ = *S++;
            };
            if (Column == 1) {
                Literal("192.168.");
                Number(Index / 256 % 256);
                Literal(".");
                Number(Index % 256);
                Literal(":");
                Number(49152 + Index % 16384);
            } else if (Column == 2) {
                Literal("10.0.");
                Number(Index / 256 % 256);
                Literal(".");
                Number(Index % 256);
                Literal(":443");
            } else {
                Number(Index * (Column == 3 ? 37 : 11) % 1000000);
                Literal(" KB");
            }
            Text.assign(Buffer, P);
        };
        Tree->OnGetImageIndex = [](TObject*, TVirtualNode*, TImageKind, int Column, int& Index, TImageList*&) {
            if (Column == 0) Index = 0;
        };
        Tree->SetRootNodeCount(RowCount);
        Form->Show();
        // Halfway down, with a few selected rows on screen.
        Tree->SetTopRow(RowCount / 2);
        for (int Row = RowCount / 2 + 3; Row < RowCount / 2 + 9; ++Row) Tree->SetSelected(Tree->RowNode(Row), true);
        Tree->SetFocusedNode(Tree->RowNode(RowCount / 2 + 8));
        Tree->Repaint();
    }
};

// The full list's repaint in turns with the same window without rows: what a repaint costs before
// any cell (fill, header, the blit).
void BM_VirtualTreeRepaint(TBenchState& State) {
    TListWindow Window, Empty;
    if (Window.Tree->PageRows() < VisibleRows) {
        State.Skip("the window shows only " + std::to_string(Window.Tree->PageRows()) + " rows here (client " +
                   std::to_string(Window.Tree->ClientSizePx().Height) + " px, rows " +
                   std::to_string(Window.Tree->RowHeightPx()) + " px)");
        return;
    }
    Empty.Tree->Clear();
    Empty.Tree->Repaint();
    Window.Requests = 0;
    RunInTurns(State, {{"rows", [&] { Window.Tree->Repaint(); }}, {"empty", [&] { Empty.Tree->Repaint(); }}});
    State.SetCounter("rows", Window.Tree->PageRows());
    State.SetCounter("texts/paint", static_cast<double>(Window.Requests) / static_cast<double>(State.Iterations()));
}
KOVALIX_WIN_BENCH(BM_VirtualTreeRepaint);

// The repaint when the header changed since the last one, in turns with one where it did not. In the
// first window the mouse moves between two header columns, so the hot column differs each time and the
// themed header parts are drawn again instead of copied from the cache (what every repaint cost before
// the cache); in the second it moves inside one column, and the header comes from the cache.
void BM_VirtualTreeRepaintHeader(TBenchState& State) {
    TListWindow Changed, Same;
    if (Changed.Tree->PageRows() < VisibleRows) {
        State.Skip("the window shows too few rows here");
        return;
    }
    const auto MouseMoves = [](TListWindow& Window, bool ChangeColumn) {
        const HWND Tree = Window.Tree->Handle();
        const int Y = Window.Tree->HeaderHeightPx() / 2;
        const int X[2] = {Window.Tree->ColumnWidthPx(0) / 2,
                          ChangeColumn ? Window.Tree->ColumnWidthPx(0) + Window.Tree->ColumnWidthPx(1) / 2
                                       : Window.Tree->ColumnWidthPx(0) / 2 + 1};
        return [&Window, Tree, Y, X, Turn = 0]() mutable {
            Turn ^= 1;
            SendMessageW(Tree, WM_MOUSEMOVE, 0, MAKELPARAM(X[Turn], Y));
            Window.Tree->Repaint();
        };
    };
    RunInTurns(State, {{"changed", MouseMoves(Changed, true)}, {"same", MouseMoves(Same, false)}});
}
KOVALIX_WIN_BENCH(BM_VirtualTreeRepaintHeader);

void Summary(const TBenchResults& Results) {
    if (const TBenchResult* R = FindResult(Results, "BM_VirtualTreeRepaint")) {
        std::printf("100,000-row list repaint: %.2f ms\n", Counter(*R, "rows_us") / 1e3);
        std::printf("list repaint / same window without rows, medians in turns: %.2f\n", Counter(*R, "rows/empty"));
    }
    if (const TBenchResult* R = FindResult(Results, "BM_VirtualTreeRepaintHeader"))
        std::printf("repaint with the header redrawn / copied from the cache, medians in turns: %.2f\n",
                    Counter(*R, "changed/same"));
    if (const TBenchResult* R = FindResult(Results, "BM_CellText"); R && Counter(*R, "gdi_us") > 0)
        std::printf("200 cell texts, canvas / GDI, medians in turns: %.1f\n",
                    Counter(*R, "canvas_us") / Counter(*R, "gdi_us"));
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

// 200 cell texts (40 rows of 5) drawn with GDI on a 32-bit memory DC, in turns with the same 200 texts
// through the canvas over a TBitmap32.
void BM_CellText(TBenchState& State) {
    const TScreenDc Screen;
    HDC Dc = CreateCompatibleDC(Screen.Get());
    HBITMAP Bitmap = CreateCompatibleBitmap(Screen.Get(), 600, 720);
    const HGDIOBJ OldBitmap = SelectObject(Dc, Bitmap);
    const HGDIOBJ OldFont = SelectObject(Dc, FontHandle(MessageFont(), DefaultDpi));
    SetBkMode(Dc, TRANSPARENT);
    const std::wstring WideText = L"process12345.exe";
    TBitmap32 Pixels(600, 720);
    const auto Canvas = CreateCanvas(Pixels);
    TFont Font;
    Font.Family = MessageFont().Family;
    Font.SizePx = 12;
    const std::string Text = "process12345.exe";
    RunInTurns(State, {{"gdi",
                        [&] {
                            for (int Row = 0; Row < VisibleRows; ++Row)
                                for (int Column = 0; Column < Columns; ++Column) {
                                    RECT R{Column * 120 + 4, Row * 18, Column * 120 + 116, Row * 18 + 18};
                                    ExtTextOutW(Dc, R.left, R.top + 2, ETO_CLIPPED, &R, WideText.c_str(),
                                                static_cast<UINT>(WideText.size()), nullptr);
                                }
                            GdiFlush();
                        }},
                       {"canvas", [&] {
                            for (int Row = 0; Row < VisibleRows; ++Row)
                                for (int Column = 0; Column < Columns; ++Column)
                                    Canvas->DrawString(
                                        Text, Font,
                                        {static_cast<float>(Column * 120 + 4), static_cast<float>(Row * 18),
                                         static_cast<float>(Column * 120 + 116), static_cast<float>(Row * 18 + 18)},
                                        TColorA{0, 0, 0, 255}, {THorzAlign::Left, TVertAlign::Centre, false, true});
                        }}});
    SelectObject(Dc, OldFont);
    SelectObject(Dc, OldBitmap);
    DeleteObject(Bitmap);
    DeleteDC(Dc);
}
KOVALIX_WIN_BENCH(BM_CellText);

}  // namespace
}  // namespace kovalix::bench

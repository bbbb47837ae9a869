#include "windows/usage_frame_rules.h"

#include <cmath>

#include "base/clock.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/common_tree_rules.h"

namespace kovalix {

namespace {

int Sign(double Difference) { return Difference < 0 ? -1 : Difference > 0 ? 1 : 0; }

int CompareUnsigned(std::uint64_t A, std::uint64_t B) { return A < B ? -1 : A > B ? 1 : 0; }

// The same day a year on; 29 February becomes 28 February.
TDateTime OneYearAfter(TDateTime Day) {
    const TDateParts Parts = DecodeDate(Day);
    const int Year = Parts.Year + 1;
    return EncodeDate(Year, Parts.Month, std::min(static_cast<int>(Parts.Day), DaysInMonth(Year, Parts.Month)));
}

}  // namespace

int CompareTextFolded(const std::string& A, const std::string& B) {
    const auto Fold = [](unsigned char C) { return C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C; };
    const size_t Count = std::min(A.size(), B.size());
    for (size_t I = 0; I < Count; ++I) {
        const int X = Fold(static_cast<unsigned char>(A[I])), Y = Fold(static_cast<unsigned char>(B[I]));
        if (X != Y) return X < Y ? -1 : 1;
    }
    return CompareUnsigned(A.size(), B.size());
}

// ---- Base -------------------------------------------------------------------------------------------

bool TUsageRows::IncludeInTotal(const TTableData&) const { return true; }

int TUsageRows::CompareBytes(const TTreeUsageItem& A, const TTreeUsageItem& B, int Column) {
    switch (Column) {
        case 1:
            return CompareUnsigned(A.Totals.DataIn, B.Totals.DataIn);
        case 2:
            return CompareUnsigned(A.Totals.DataOut, B.Totals.DataOut);
        case 3:
            return CompareUnsigned(A.Totals.Total(), B.Totals.Total());
        default:
            return 0;
    }
}

int TUsageRows::CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) {
    const TTreeUsageItem *A = ItemOf(Node1), *B = ItemOf(Node2);
    return A && B ? CompareBytes(*A, *B, Column) : 0;
}

bool TUsageRows::GetTextColor(const TTreeUsageItem&, std::uint32_t&) const { return false; }

bool TUsageRows::ShowUsageBar(const TTableData&) const { return true; }

bool TUsageRows::RowsHaveChildren() const { return false; }

void TUsageRows::LoadDays(TDateTime, TDateTime, const TTableData&, TUsageItemList&) {}

void TUsageRows::LoadHours(TDateTime, TDateTime, const TTableData&, TUsageItemList&) {}

void TUsageRows::GetFilter(THourStatus& Status, std::string& User, std::string& Adapter) const {
    Status = hsIgnoreHour;
    User.clear();
    Adapter.clear();
    if (FilterProvider) FilterProvider(Status, User, Adapter);
}

void TUsageRows::LoadRows(TDateTime DateFrom, TDateTime DateTo, bool Hours, const std::string* FileDesc,
                          const std::function<std::unique_ptr<TTableData>(std::string Text)>& MakeData,
                          TUsageItemList& List) {
    THourStatus Status;
    std::string User, Adapter;
    GetFilter(Status, User, Adapter);
    const std::vector<TUsageSlice> Slices = Hours
                                                ? FDB.GetUsageByHour(DateFrom, Status, User, Adapter, FileDesc)
                                                : FDB.GetUsageByDay(DateFrom, DateTo, Status, User, Adapter, FileDesc);
    for (const TUsageSlice& Slice : Slices) {
        TUsageTotals Totals;
        Totals.DataIn = Slice.DataIn;
        Totals.DataOut = Slice.DataOut;
        if (Totals.Total() == 0) continue;
        std::string Text;
        if (Hours) {
            Totals.FirstTime = DateFrom + EncodeTime(Slice.Hour, 0, 0, 0);
            Totals.LastTime = DateTo + EncodeTime(Slice.Hour, 59, 0, 0);
            Totals.RangeStart = DateFrom;
            Totals.RangeEnd = DateTo;
            Text = Totals.TimeRangeText();
        } else {
            Totals.FirstTime = Totals.LastTime = Totals.RangeEnd = Totals.RangeStart = Slice.Day;
            Text = Formatter().FormatDate(Slice.Day, true);
        }
        List.push_back(std::make_unique<TTreeUsageItem>(Totals, MakeData(std::move(Text)), false));
    }
}

void TUsageRows::Clear() {
    TotalIn = TotalOut = 0;
    FTree.BeginUpdate();
    FTree.Clear();
}

TTreeUsageItem* TUsageRows::AddRow(const std::string& Caption, const TUsageTotals& Totals) {
    if (Totals.Total() == 0) return nullptr;
    return AddDataRow(std::make_unique<TTableData>(Caption), Totals);
}

TTreeUsageItem* TUsageRows::AddDataRow(std::unique_ptr<TTableData> Data, const TUsageTotals& Totals) {
    if (Totals.Total() == 0) return nullptr;
    if (IncludeInTotal(*Data)) {
        TotalIn += Totals.DataIn;
        TotalOut += Totals.DataOut;
    }
    auto Item = std::make_unique<TTreeUsageItem>(Totals, std::move(Data), false);
    TTreeUsageItem* Result = Item.get();
    AddItem(nullptr, std::move(Item), RowsHaveChildren());
    return Result;
}

void TUsageRows::EndUpdate() {
    TUsageTotals Totals;
    Totals.FirstTime = Totals.LastTime = OneYearAfter(std::floor(Now()));
    Totals.DataIn = TotalIn;
    Totals.DataOut = TotalOut;
    AddItem(nullptr, std::make_unique<TTreeUsageItem>(Totals, std::make_unique<TTableData>(Translate("Total")), true),
            false);
    // Balanced with Clear's BeginUpdate; a fill that did not begin with Clear ends nothing.
    if (FTree.Updating()) FTree.EndUpdate();
}

ui::TVirtualNode* TUsageRows::AddItem(ui::TVirtualNode* Parent, std::unique_ptr<TTreeUsageItem> Item,
                                      bool HasChildren) {
    ui::TVirtualNode* Node = FTree.AddChild(Parent, Item.get());
    Item.release();  // the node owns it now; FreeNode frees it
    FTree.SetHasChildren(Node, HasChildren);
    return Node;
}

TTreeUsageItem* TUsageRows::ItemOf(ui::TVirtualNode* Node) const { return FTree.NodeObject<TTreeUsageItem>(Node); }

ui::TVirtualNode* TUsageRows::ReferenceTotalNode() {
    for (ui::TVirtualNode* Node : {FTree.GetFirstChild(nullptr), FTree.GetLastChild(nullptr)}) {
        const TTreeUsageItem* Item = ItemOf(Node);
        if (Item && Item->IsTotal) return Node;
    }
    return nullptr;
}

ui::TVirtualNode* TUsageRows::RecomputeTotal() {
    ui::TVirtualNode* TotalNode = nullptr;
    std::uint64_t In = 0, Out = 0;
    for (ui::TVirtualNode* Node = FTree.GetFirstChild(nullptr); Node; Node = FTree.GetNextSibling(Node)) {
        const TTreeUsageItem* Item = ItemOf(Node);
        if (!Item) continue;
        if (Item->IsTotal) {
            TotalNode = Node;
        } else if (Item->Data && IncludeInTotal(*Item->Data)) {
            In += Item->Totals.DataIn;
            Out += Item->Totals.DataOut;
        }
    }
    TotalIn = In;
    TotalOut = Out;
    if (TTreeUsageItem* Total = ItemOf(TotalNode)) {
        Total->Totals.DataIn = In;
        Total->Totals.DataOut = Out;
    }
    return TotalNode;
}

void TUsageRows::GetText(ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
    Text.clear();
    const TTreeUsageItem* Item = ItemOf(Node);
    if (!Item || Column < 0 || TextType == ttStatic) return;
    std::uint64_t Bytes;
    switch (Column) {
        case 0:
            Text = Item->ToString();
            return;
        case 1:
            Bytes = Item->Totals.DataIn;
            break;
        case 2:
            Bytes = Item->Totals.DataOut;
            break;
        case 3:
            Bytes = Item->Totals.Total();
            break;
        default:
            return;
    }
    Text = TextType == ttExportRaw ? std::to_string(Bytes) : Formatter().FormatSize(Bytes);
}

bool TUsageRows::Expanding(ui::TVirtualNode* Node) {
    if (!FTree.HasChildren(Node)) return false;
    const TTreeUsageItem* Item = ItemOf(Node);
    if (!Item || !Item->Data) return false;
    const bool OneDay = Item->Totals.RangeStart == Item->Totals.RangeEnd;
    TUsageItemList List;
    if (OneDay)
        LoadHours(Item->Totals.RangeStart, Item->Totals.RangeEnd, *Item->Data, List);
    else
        LoadDays(Item->Totals.RangeStart, Item->Totals.RangeEnd, *Item->Data, List);
    FTree.BeginUpdate();
    // Children of an earlier expansion (one the tree made without a collapse in between) go first.
    FTree.DeleteChildren(Node, false);
    for (auto& Child : List) AddItem(Node, std::move(Child), !OneDay);
    FTree.EndUpdate();
    return true;
}

void TUsageRows::Collapsing(ui::TVirtualNode* Node) { FTree.DeleteChildren(Node, false); }

void TUsageRows::FreeNode(ui::TVirtualNode* Node) {
    delete ItemOf(Node);
    FTree.SetNodeData(Node, nullptr);
}

bool TUsageRows::UsageBar(ui::TVirtualNode* Node, int Column, std::uint64_t& Value, std::uint64_t& Maximum,
                          std::uint32_t& Colour) {
    if (Column != 1 && Column != 2) return false;
    const TTreeUsageItem* Item = ItemOf(Node);
    const TTreeUsageItem* Total = ItemOf(ReferenceTotalNode());
    if (!Item || !Total || Item->IsTotal || !Item->Data || !ShowUsageBar(*Item->Data)) return false;
    const TSettings& S = Settings();
    Value = Column == 1 ? Item->Totals.DataIn : Item->Totals.DataOut;
    Maximum = Column == 1 ? Total->Totals.DataIn : Total->Totals.DataOut;
    Colour = Column == 1 ? S.RecvColor : S.SendColor;
    return true;
}

// ---- General ----------------------------------------------------------------------------------------

int TGeneralUsageRows::CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) {
    const TTreeUsageItem *A = ItemOf(Node1), *B = ItemOf(Node2);
    if (!A || !B) return 0;
    return Column == 0 ? Sign(A->Totals.FirstTime - B->Totals.FirstTime) : CompareBytes(*A, *B, Column);
}

void TGeneralUsageRows::LoadDays(TDateTime DateFrom, TDateTime DateTo, const TTableData&, TUsageItemList& List) {
    LoadRows(
        DateFrom, DateTo, false, nullptr,
        [](std::string Text) { return std::make_unique<TTableData>(std::move(Text)); }, List);
}

void TGeneralUsageRows::LoadHours(TDateTime DateFrom, TDateTime DateTo, const TTableData&, TUsageItemList& List) {
    LoadRows(
        DateFrom, DateTo, true, nullptr, [](std::string Text) { return std::make_unique<TTableData>(std::move(Text)); },
        List);
}

void TGeneralUsageRows::EndUpdate() {
    Tree().Sort(nullptr, 0, ui::TSortDirection::Descending);
    TUsageRows::EndUpdate();
}

// ---- Applications -----------------------------------------------------------------------------------

namespace {

bool IsExcluded(const TTableData& Data) {
    const auto* Process = dynamic_cast<const TProcessData*>(&Data);
    return Process && Process->Excluded;
}

// The parent's application carried into a day or hour row.
std::function<std::unique_ptr<TTableData>(std::string)> ChildOf(const TTableData& Parent) {
    const auto* Process = dynamic_cast<const TProcessData*>(&Parent);
    const std::string FileName = Process ? Process->FileName : std::string();
    const std::string FileDesc = Process ? Process->FileDesc : std::string();
    const bool Excluded = Process && Process->Excluded;
    return [=](std::string Text) {
        return std::make_unique<TProcessData>(std::move(Text), FileName, FileDesc, Excluded, false);
    };
}

const std::string& FileDescOf(const TTableData& Data) {
    static const std::string None;
    const auto* Process = dynamic_cast<const TProcessData*>(&Data);
    return Process ? Process->FileDesc : None;
}

}  // namespace

bool TProcessUsageRows::IncludeInTotal(const TTableData& Data) const { return !IsExcluded(Data); }

int TProcessUsageRows::CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) {
    const TTreeUsageItem *A = ItemOf(Node1), *B = ItemOf(Node2);
    if (!A || !B) return 0;
    return Column == 0 ? CompareTextFolded(A->ToString(), B->ToString()) : CompareBytes(*A, *B, Column);
}

bool TProcessUsageRows::GetTextColor(const TTreeUsageItem& Item, std::uint32_t& Color) const {
    if (!Item.Data || !IsExcluded(*Item.Data)) return false;
    Color = Settings().DarkMode ? ExcludedColorDark : ExcludedColorLight;
    return true;
}

bool TProcessUsageRows::ShowUsageBar(const TTableData& Data) const { return !IsExcluded(Data); }

void TProcessUsageRows::LoadDays(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) {
    LoadRows(DateFrom, DateTo, false, &FileDescOf(Data), ChildOf(Data), List);
}

void TProcessUsageRows::LoadHours(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) {
    LoadRows(DateFrom, DateTo, true, &FileDescOf(Data), ChildOf(Data), List);
}

ui::TVirtualNode* TProcessUsageRows::SetExcluded(ui::TVirtualNode* Node, bool Excluded) {
    TTreeUsageItem* Item = ItemOf(Node);
    auto* Process = Item ? dynamic_cast<TProcessData*>(Item->Data.get()) : nullptr;
    if (!Process) return ReferenceTotalNode();
    // The node and its descendants: tree order from Node up to the next node outside its subtree.
    const unsigned Level = Tree().NodeLevel(Node);
    for (ui::TVirtualNode* N = Node; N; N = Tree().GetNext(N)) {
        if (N != Node && Tree().NodeLevel(N) <= Level) break;
        if (TTreeUsageItem* I = ItemOf(N))
            if (auto* P = dynamic_cast<TProcessData*>(I->Data.get())) P->Excluded = Excluded;
    }
    DB().SetApplicationExcluded(Process->FileDesc, Excluded);
    return RecomputeTotal();
}

// ---- Computers --------------------------------------------------------------------------------------

int TComputerUsageRows::CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) {
    const TTreeUsageItem *A = ItemOf(Node1), *B = ItemOf(Node2);
    if (!A || !B) return 0;
    if (Column != 0) return CompareBytes(*A, *B, Column);
    if (A->IsTotal != B->IsTotal) {
        // The tree turns the result round for a descending sort; the Total row stays last either way.
        const int Last = Tree().SortDirection() == ui::TSortDirection::Descending ? -1 : 1;
        return A->IsTotal ? Last : -Last;
    }
    return CompareTextFolded(A->ToString(), B->ToString());
}

}  // namespace kovalix

// The connections window without a window: cell texts, the listed entries, selection and filter across
// refreshes, the user's sort, flags per distinct global address, rates from the per-application table
// and the snapshot worker.
#include "windows/netstat_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "core/formatter.h"
#include "core/net/process_track.h"
#include "core/net/process_usage_source.h"
#include "shell/common_tree_rules.h"
#include "ui/tree_columns.h"

namespace kovalix {
namespace {

// Fails the test on text that does not parse, so a typo in a case cannot pass silently as the
// default address.
TIPAddr Addr(const char* Text) {
    TIPAddr A;
    EXPECT_TRUE(TIPAddr::TryParse(Text, A)) << Text;
    return A;
}

TNetStatItem Row(const char* Name, uint32_t PID, const char* Local, uint16_t LocalPort, const char* Remote,
                 uint16_t RemotePort, TNetStatTcpState State = tsEstab, uint8_t Protocol = npTcp) {
    TNetStatItem Item;
    Item.ModuleName = Name;
    // An empty name still gets a path of its own, so every row has one.
    Item.ModulePath = std::string("C:\\Apps\\") + (*Name ? Name : "unnamed.exe");
    Item.PID = PID;
    Item.LocalAddr = Addr(Local);
    Item.LocalPort = LocalPort;
    Item.RemoteAddr = Addr(Remote);
    Item.RemotePort = RemotePort;
    // UDP rows always carry tsNone, whatever State says.
    Item.State = Protocol == npUdp ? tsNone : State;
    Item.Protocol = Protocol;
    return Item;
}

// An unnamed process shows its PID in hex, and PID 0 shows System. UDP shows *:* as its remote end
// and no state. A rate of 900 shows nothing, while 2048 shows an arrow and 2.0 KB, so 1 KB counts
// 1024 bytes. Download reads the pair's first member and upload its second, and an unknown column
// gives empty text.
TEST(NetStatRulesTest, CellTexts) {
    const TFormatter Formatter;
    const TNetStatItem Named = Row("app.exe", 77, "10.0.0.5", 50123, "192.0.2.2", 443);
    const TNetStatItem Unnamed4 = Row("", 4, "10.0.0.5", 445, "0.0.0.0", 0, tsListen);
    const TNetStatItem System = Row("", 0, "10.0.0.5", 139, "0.0.0.0", 0, tsListen);
    const TNetStatItem Udp = Row("dns.exe", 9, "10.0.0.5", 53, "0.0.0.0", 0, tsNone, npUdp);
    struct {
        const TNetStatItem& Item;
        int Column;
        TRatePair Rates;
        std::string Text;
    } const Cases[] = {
        {Named, ncApplication, {}, "app.exe"},
        {Unnamed4, ncApplication, {}, "Unknown (0x4)"},
        {System, ncApplication, {}, "System"},
        {Named, ncProtocol, {}, "TCP"},
        {Udp, ncProtocol, {}, "UDP"},
        {Named, ncLocalAddress, {}, "10.0.0.5:50123"},
        {Named, ncRemoteAddress, {}, "192.0.2.2:443"},
        {Udp, ncRemoteAddress, {}, "*:*"},
        {Named, ncState, {}, "ESTABLISHED"},
        {Udp, ncState, {}, ""},
        {Named, ncUpload, {0, 900}, ""},
        {Named, ncDownload, {900, 0}, ""},
        {Named, ncUpload, {0, 2048}, "\u25B2 2.0 KB"},
        {Named, ncDownload, {2048, 0}, "\u25BC 2.0 KB"},
        {Named, 7, {}, ""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(NetStatCellText(Case.Item, Case.Column, Case.Rates, Formatter), Case.Text) << Case.Column;
}

// A table that serves fixed rows through the filters the window sets.
class TFixedNetStat : public TNetStat {
public:
    std::vector<TNetStatItem> Rows;
    // Hands each row to AddEntry, so the filters set by SetNetStatFilters decide what Update
    // keeps.
    void Refresh() override {
        for (const TNetStatItem& R : Rows)
            AddEntry(R.LocalAddr, R.RemoteAddr, R.LocalPort, R.RemotePort, R.Protocol, R.State, R.PID, R.ModuleName,
                     R.ModulePath);
    }
};

TEST(NetStatRulesTest, ListsListeningAndEstablishedTcpAndEveryUdpEndpointByName) {
    TFixedNetStat Table;
    SetNetStatFilters(Table);
    // Rows arrive unordered and in five states. TIME_WAIT and CLOSE_WAIT are dropped, while
    // listening and established TCP and the UDP row stay, coming out ordered by name as a, b, d.
    Table.Rows = {Row("b.exe", 2, "10.0.0.5", 1000, "192.0.2.2", 80, tsTimeWait),
                  Row("b.exe", 2, "10.0.0.5", 1001, "192.0.2.2", 80, tsEstab),
                  Row("a.exe", 1, "10.0.0.5", 1002, "0.0.0.0", 0, tsListen),
                  Row("c.exe", 3, "10.0.0.5", 1003, "192.0.2.2", 80, tsCloseWait),
                  Row("d.exe", 4, "10.0.0.5", 53, "0.0.0.0", 0, tsNone, npUdp)};
    Table.Update();
    std::vector<std::string> Listed;
    for (std::size_t I = 0; I < Table.Count(); ++I)
        Listed.push_back(Table[I].ModuleName + ":" + std::to_string(Table[I].LocalPort));
    EXPECT_EQ(Listed, (std::vector<std::string>{"a.exe:1002", "b.exe:1001", "d.exe:53"}));
}

// A tree whose texts come from the rows, as the window's events give them.
class TRowsTree : public ui::TTreeModel {
public:
    // The rows own the binding of node to item; the tree only asks them.
    TNetStatRows* Rows = nullptr;
    TFormatter Formatter;

protected:
    void DoInitNode(ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) override { Rows->InitNode(Node); }
    // Texts come from the rows, so the text filter matches what is shown. A node without an item
    // gets empty text.
    void DoGetText(ui::TVirtualNode* Node, int Column, int, std::string& Text) override {
        const TNetStatItem* Item = Rows->ItemOf(Node);
        Text = Item ? Rows->CellText(*Item, Column, Formatter) : std::string();
    }
};

class NetStatRowsTest : public ::testing::Test {
protected:
    // Five titled columns give ApplyTextFilter something to match, and multi-select lets two rows
    // be selected at once.
    void SetUp() override {
        Tree.Rows = &Rows;
        Tree.SetMultiSelect(true);
        for (const char* Title : {"Application", "Protocol", "Local", "Remote", "State"}) Columns.Add(Title, 100);
    }
    void Refresh(std::vector<TNetStatItem> Items) {
        // The filter is passed as a callback so it runs again after every refresh, once the new
        // rows are in place.
        Rows.Apply(std::move(Items), [this] { ApplyTextFilter(Tree, Columns, FilterText); });
    }
    // Application:local port of every shown row, in row order; selected ones marked "*".
    std::string Shown() {
        std::string Out;
        // Walks visible nodes only, so rows the filter hides are left out.
        for (ui::TVirtualNode* N = Tree.GetFirstVisible(); N; N = Tree.GetNextVisible(N)) {
            const TNetStatItem* Item = Rows.ItemOf(N);
            Out += (Out.empty() ? "" : " ") + Item->ModuleName + ":" + std::to_string(Item->LocalPort) +
                   (Tree.Selected(N) ? "*" : "");
        }
        return Out;
    }
    ui::TVirtualNode* NodeOf(uint16_t LocalPort) {
        // Only top-level siblings are searched; a port not found gives null.
        for (ui::TVirtualNode* N = Tree.GetFirst(); N; N = Tree.GetNextSibling(N))
            if (Rows.ItemOf(N)->LocalPort == LocalPort) return N;
        return nullptr;
    }

    TProcessTrack Track;
    TRowsTree Tree;
    // Rows takes Tree and Track by reference, so both must be declared before it, because members
    // are built in declaration order.
    TNetStatRows Rows{Tree, Track};
    ui::TTreeColumns Columns;
    std::string FilterText;
};

// Selection follows a connection's identity, not its index. The state is part of that identity, so
// a listener that turns established counts as a new row, and a vanished row takes its selection
// with it.
TEST_F(NetStatRowsTest, SelectionFollowsTheConnectionsAcrossRefreshesAndAStateChangeLosesIt) {
    Refresh({Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0, tsListen),
             Row("c.exe", 3, "10.0.0.5", 3, "192.0.2.2", 80)});
    Tree.SetSelected(NodeOf(2), true);
    Tree.SetSelected(NodeOf(3), true);
    // A new row ahead of them: the same connections sit at other indexes now.
    Refresh({Row("0.exe", 9, "10.0.0.5", 9, "192.0.2.9", 80), Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80),
             Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0, tsListen), Row("c.exe", 3, "10.0.0.5", 3, "192.0.2.2", 80)});
    // A row was added ahead, so b and c moved from indexes 1 and 2 to 2 and 3 yet keep their
    // marks, and 0.exe starts unselected.
    EXPECT_EQ(Shown(), "0.exe:9 a.exe:1 b.exe:2* c.exe:3*");
    // b's listener now carries a connection: a new hash, no selection.
    Refresh({Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0, tsEstab),
             Row("c.exe", 3, "10.0.0.5", 3, "192.0.2.2", 80)});
    EXPECT_EQ(Shown(), "a.exe:1 b.exe:2 c.exe:3*");
    EXPECT_EQ(Tree.SelectedCount(), 1u);
    // A vanished connection leaves nothing selected in its place.
    Refresh({Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0, tsEstab)});
    EXPECT_EQ(Shown(), "a.exe:1 b.exe:2");
    EXPECT_EQ(Tree.SelectedCount(), 0u);
}

TEST_F(NetStatRowsTest, TheFilterIsAppliedAgainAfterEachRefresh) {
    // Upper-case filter text matches chrome.exe, so matching ignores case. Matching rows added
    // later are shown, and clearing the filter shows everything again.
    FilterText = "CHROME";
    Refresh({Row("chrome.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("svc.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0)});
    EXPECT_EQ(Shown(), "chrome.exe:1");
    Refresh({Row("svc.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0), Row("chrome.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80),
             Row("chrome.exe", 1, "10.0.0.5", 5, "192.0.2.2", 80)});
    EXPECT_EQ(Shown(), "chrome.exe:1 chrome.exe:5");
    FilterText.clear();
    Refresh({Row("svc.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0)});
    EXPECT_EQ(Shown(), "svc.exe:2");
}

// Re-initialising node i with item i each second would put the table's own order back.
TEST_F(NetStatRowsTest, TheUsersHeaderSortOutlivesRefreshes) {
    Refresh({Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0),
             Row("c.exe", 3, "10.0.0.5", 3, "192.0.2.2", 80)});
    Tree.SortTree(ncApplication, ui::TSortDirection::Descending);
    EXPECT_EQ(Shown(), "c.exe:3 b.exe:2 a.exe:1");
    Refresh({Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80), Row("b.exe", 2, "10.0.0.5", 2, "0.0.0.0", 0),
             Row("c.exe", 3, "10.0.0.5", 3, "192.0.2.2", 80), Row("d.exe", 4, "10.0.0.5", 4, "192.0.2.2", 80)});
    // The row added by the refresh lands where the descending sort puts it, first, not at the end.
    EXPECT_EQ(Shown(), "d.exe:4 c.exe:3 b.exe:2 a.exe:1");
}

TEST_F(NetStatRowsTest, FlagsOnlyForGlobalRemoteAddressesWithOneLookupPerAddress) {
    std::vector<std::string> Asked;
    const auto Lookup = [&Asked](const std::string& Address) {
        Asked.push_back(Address);
        return Address == "192.0.2.2" ? 3 : -1;
    };
    const TNetStatItem Items[] = {
        Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80),        Row("a.exe", 1, "10.0.0.5", 2, "192.0.2.2", 443),
        Row("a.exe", 1, "10.0.0.5", 3, "2001:db8::2", 80),      Row("a.exe", 1, "10.0.0.5", 4, "2001:db8::2", 80),
        Row("a.exe", 1, "10.0.0.5", 5, "192.168.1.10", 80),     Row("a.exe", 1, "10.0.0.5", 6, "10.1.2.3", 80),
        Row("a.exe", 1, "10.0.0.5", 7, "0.0.0.0", 0, tsListen), Row("a.exe", 1, "fe80::1", 8, "fe80::2", 80),
    };
    std::vector<int32_t> Indexes;
    for (const TNetStatItem& Item : Items) Indexes.push_back(Rows.FlagIndex(Item, Lookup));
    EXPECT_EQ(Indexes, (std::vector<int32_t>{3, 3, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(Asked, (std::vector<std::string>{"192.0.2.2", "2001:db8::2"})) << "a failed lookup is not retried";
    // Neighbouring addresses must give different keys, or one cached flag would serve both.
    EXPECT_NE(AddressKey(Addr("192.0.2.2")), AddressKey(Addr("192.0.2.3")));
}

TEST_F(NetStatRowsTest, RatesComeFromTheConnectionWithTheRowsExactEndpoints) {
    TConnectionEndpoints Ends{Addr("10.0.0.5"), Addr("192.0.2.2"), 50000, 443, cpTcp};
    TConnectionItem* Connection;
    {
        // The connection is opened and its traffic counted under the table lock, and the rates are
        // read after the lock is released.
        const TProcessTableLock Guard(Track);
        // Process 7 with the row's exact endpoints. The callbacks supply a path and description
        // and no flow holder.
        Connection = Track.OpenConnection(
            7, 1, Ends,
            [](uint32_t, std::string& Path, std::string& Description) {
                Path = "C:\\Apps\\app.exe";
                Description = "App";
                return true;
            },
            [] { return std::unique_ptr<TFlowHolder>(); });
        Connection->AddTraffic(5000, 3000);
        uint64_t In = 0, Out = 0;
        Connection->TickRates(In, Out);
    }
    // Checked non-zero so the equality checks below cannot pass on two zeros.
    ASSERT_GT(Connection->InRate(), 0u);
    const TNetStatItem Same = Row("app.exe", 7, "10.0.0.5", 50000, "192.0.2.2", 443);
    const TRatePair Rates = LookupRates(Track, Same);
    EXPECT_EQ(Rates.Received, Connection->InRate());
    EXPECT_EQ(Rates.Sent, Connection->OutRate());
    Refresh({Same});
    // The same rates reach the tree's row after a refresh, through RatesOf.
    EXPECT_EQ(Rows.RatesOf(*Rows.ItemOf(Tree.GetFirst())).Received, Connection->InRate());
    // A different PID, local port, remote address or protocol finds no connection and gives zero
    // both ways.
    for (const TNetStatItem& Other : {Row("app.exe", 8, "10.0.0.5", 50000, "192.0.2.2", 443),
                                      Row("app.exe", 7, "10.0.0.5", 50001, "192.0.2.2", 443),
                                      Row("app.exe", 7, "10.0.0.5", 50000, "192.0.2.3", 443),
                                      Row("app.exe", 7, "10.0.0.5", 50000, "192.0.2.2", 443, tsNone, npUdp)}) {
        const TRatePair None = LookupRates(Track, Other);
        EXPECT_EQ(None.Received + None.Sent, 0u) << Other.PID << " " << Other.LocalPort;
    }
}

// A table whose snapshots wait until the test opens its gate: slow by the test's will, not the machine's.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    int Finished = 0;
    // Blocks until SetOpen(true), then counts the snapshot as finished; the test thread reads the
    // count under the same lock.
    void Pass() {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait_for(Guard, std::chrono::minutes(5), [this] { return Open; });  // only a broken test waits it out
        ++Finished;
    }
    void SetOpen(bool Value) {
        std::lock_guard<std::mutex> Guard(Lock);
        Open = Value;
        Changed.notify_all();
    }
    int FinishedCount() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Finished;
    }
};

// Each snapshot waits at the gate before serving the fixed rows.
class TSlowNetStat : public TFixedNetStat {
public:
    std::shared_ptr<TGate> Gate;
    void Refresh() override {
        Gate->Pass();
        TFixedNetStat::Refresh();
    }
};

// Request starts a snapshot on the worker and returns at once, and while one is still out a
// further Request returns false. Delivery happens only when the main queue is drained, so the test
// drains it in a loop bounded to two minutes.
TEST(NetStatWorkerTest, OneSnapshotAtATimeReachesTheUIThreadAndALateOneIsDroppedOnClose) {
    std::vector<std::size_t> Delivered;
    const auto Gate = std::make_shared<TGate>();
    // Every table the worker makes shares the one gate.
    auto Factory = [Gate] {
        auto Table = std::make_unique<TSlowNetStat>();
        Table->Gate = Gate;
        Table->Rows = {Row("a.exe", 1, "10.0.0.5", 1, "192.0.2.2", 80)};
        return Table;
    };
    auto Worker = std::make_unique<TNetStatWorker>(Factory, [&](TNetStatSnapshot Snapshot) {
        EXPECT_EQ(Snapshot.RemoteTexts, std::vector<std::string>{"192.0.2.2:80"}) << "formatted on the worker";
        Delivered.push_back(Snapshot.Items.size());
    });
    ASSERT_TRUE(Worker->Request());
    EXPECT_EQ(Gate->FinishedCount(), 0) << "the caller never waits";
    EXPECT_FALSE(Worker->Request()) << "a busy tick is skipped";
    Gate->SetOpen(true);
    // This one start time bounds both waits below.
    const auto Started = std::chrono::steady_clock::now();
    while (Delivered.empty() && std::chrono::steady_clock::now() - Started < std::chrono::seconds(120)) {
        MainQueue().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Delivered, (std::vector<std::size_t>{1}));
    // The gate is still open, so this second snapshot passes at once.
    EXPECT_TRUE(Worker->Request()) << "free again once delivered";
    // Taken and queued, not yet delivered, when the worker goes: the late one is dropped.
    while (Gate->FinishedCount() < 2 && std::chrono::steady_clock::now() - Started < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After the second snapshot has passed the gate, 200 ms more give it time to be queued before
    // the worker is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Worker.reset();
    // Draining after the reset must deliver nothing, since a snapshot queued for a destroyed
    // worker is dropped.
    MainQueue().Drain();
    EXPECT_EQ(Delivered.size(), 1u);
}

}  // namespace
}  // namespace kovalix

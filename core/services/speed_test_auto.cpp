#include "core/services/speed_test_auto.h"

#include <utility>

#include "base/clock.h"

namespace kovalix {

TAutoSpeedTest::TAutoSpeedTest(TSpeedTestLinks Links, std::function<TKovalixDB&()> Database)
    : TSpeedTest(std::move(Links)), FDatabase(std::move(Database)) {
    if (!FDatabase) FDatabase = []() -> TKovalixDB& { return UsageDB(); };
    OnReady = [this](TObject* Sender) { Ready(Sender); };
    OnFailed = [this](TObject* Sender) { Failed(Sender); };
    OnFinished = [this](TObject* Sender) { Finished(Sender); };
    OnPing = [this](TObject*, uint64_t Average, uint64_t) {
        if (Current) Current->Ping = static_cast<int32_t>(Average);
    };
    OnUpload = [this](TObject*, uint64_t Average, uint64_t Maximum) {
        if (!Current) return;
        Current->AvgOut = static_cast<int64_t>(Average);
        Current->MaxOut = static_cast<int64_t>(Maximum);
    };
    OnDownload = [this](TObject*, uint64_t Average, uint64_t Maximum) {
        if (!Current) return;
        Current->AvgIn = static_cast<int64_t>(Average);
        Current->MaxIn = static_cast<int64_t>(Maximum);
    };
}

TAutoSpeedTest::~TAutoSpeedTest() {
    // The worker first, with its queued calls: none of them may reach the lists freed below.
    StopWorker();
}

void TAutoSpeedTest::AddListener(TListenerList& List, const TNotifyEvent& Handler) {
    // A window that adds its handler again (the service was recreated under it) must still be called
    // once, in its place.
    if (!List.Contains(Handler)) List.Add(Handler);
}

void TAutoSpeedTest::StartTest() {
    Busy = true;
    ResultStored = false;
    Current = std::make_unique<TSpeedTestItem>();
    StartedListeners.Notify(this);
    TSpeedTest::StartTest();
}

void TAutoSpeedTest::Ready(TObject*) {
    MetaReady = true;
    ReadyListeners.Notify(this);
    if (StartWhenReady) {
        StartWhenReady = false;
        if (CanStart()) StartTest();
    }
}

void TAutoSpeedTest::Failed(TObject*) {
    DescriptionFailed = true;
    FailedListeners.Notify(this);
}

void TAutoSpeedTest::Finished(TObject*) {
    Busy = false;
    std::unique_ptr<TSpeedTestItem> Item = std::move(Current);
    std::exception_ptr Error;
    // The ping plays no part: a test without an echo reply is stored with PING 0.
    if (Item && Item->AvgIn != 0 && Item->AvgOut != 0 && Item->MaxIn != 0 && Item->MaxOut != 0) {
        Item->Timestamp = Now();
        Item->IPAddress = ClientIp;
        Item->IspName = IspName;
        Item->Location = GetLocationName();
        try {
            FDatabase().StoreSpeedTest(*Item);
            ResultStored = true;
        } catch (...) {
            Error = std::current_exception();
        }
    }
    Item.reset();
    // Also after a failed store: a window waiting for the end must not stay "running"; the error is
    // told after them.
    DoneListeners.Notify(this);
    if (Error) std::rethrow_exception(Error);
}

// ---- The process's service
// -------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TAutoSpeedTest> Service;
TSpeedTestLinks ServiceLinks;
std::function<TKovalixDB&()> ServiceDatabase;

std::unique_ptr<TAutoSpeedTest> MakeService() {
    auto Made = std::make_unique<TAutoSpeedTest>(ServiceLinks, ServiceDatabase);
    Made->Start();
    return Made;
}

}  // namespace

TAutoSpeedTest& AutoSpeedTest() {
    if (!Service) Service = MakeService();
    return *Service;
}

bool AutoSpeedTestExists() { return Service != nullptr; }

void RecreateAutoSpeedTest() {
    std::unique_ptr<TAutoSpeedTest> Old = std::move(Service);
    Service = std::make_unique<TAutoSpeedTest>(ServiceLinks, ServiceDatabase);
    if (Old) {
        Old->StopWorker();
        Service->DoneListeners = Old->DoneListeners;
        Service->StartedListeners = Old->StartedListeners;
        Service->FailedListeners = Old->FailedListeners;
        Service->ReadyListeners = Old->ReadyListeners;
        Old.reset();
    }
    Service->Start();
}

void StartScheduledSpeedTest() {
    TAutoSpeedTest& Test = AutoSpeedTest();
    if (Test.MetaReady) {
        if (Test.CanStart()) Test.StartTest();
    } else if (Test.DescriptionFailed) {
        RecreateAutoSpeedTest();
        AutoSpeedTest().StartWhenReady = true;
    } else {
        // Still loading: recreating now would lose this start and the description on its way.
        Test.StartWhenReady = true;
    }
}

void FreeAutoSpeedTest() { Service.reset(); }

void SetAutoSpeedTestLinks(const TSpeedTestLinks& Links, std::function<TKovalixDB&()> Database) {
    ServiceLinks = Links;
    ServiceDatabase = std::move(Database);
}

}  // namespace kovalix

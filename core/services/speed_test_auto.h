#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "core/common.h"
#include "core/db.h"
#include "core/services/speed_test.h"

namespace kovalix {

// The program's one speed-test service: the engine, the results of a test collected into Current and
// stored as a SPEEDTEST row, and listeners (the speed-test window) told when the description is ready
// or failed, when a test starts and when it ends. Every listener runs on the UI thread, in list order,
// with this object as Sender; Busy, MetaReady and ResultStored are read and written there only.
class TAutoSpeedTest : public TSpeedTest {
public:
    explicit TAutoSpeedTest(TSpeedTestLinks Links = {}, std::function<TKovalixDB&()> Database = {});
    ~TAutoSpeedTest() override;

    bool Busy = false;
    bool MetaReady = false;
    bool ResultStored = false;
    bool DescriptionFailed = false;  // OnFailed came: the thread has ended
    // A start asked for while the description was still loading; made when it is ready.
    bool StartWhenReady = false;
    TListenerList DoneListeners, StartedListeners, FailedListeners, ReadyListeners;
    std::unique_ptr<TSpeedTestItem> Current;

    bool CanStart() const { return MetaReady && !Busy; }
    void StartTest() override;
    // Adds Handler unless List already holds it.
    static void AddListener(TListenerList& List, const TNotifyEvent& Handler);

private:
    void Ready(TObject* Sender);
    void Failed(TObject* Sender);
    void Finished(TObject* Sender);

    std::function<TKovalixDB&()> FDatabase;
};

// The service, created and started on first use (UI thread).
TAutoSpeedTest& AutoSpeedTest();
bool AutoSpeedTestExists();
// Frees the service and starts a new one; the listeners move over to it.
void RecreateAutoSpeedTest();
// The main loop's scheduled test: started when the service is ready and idle; remembered while the
// description loads and made when it is ready; after a failed description the service is recreated
// and the test made once the new one is ready.
void StartScheduledSpeedTest();
// Stops the worker, drops its queued calls and frees the service (program exit, tests).
void FreeAutoSpeedTest();
// What the next AutoSpeedTest() is made with (tests; the program's own when unset).
void SetAutoSpeedTestLinks(const TSpeedTestLinks& Links, std::function<TKovalixDB&()> Database);

}  // namespace kovalix

#pragma once
// Scheduled reports: daily, weekly or monthly documents of the recorded data, delivered by e-mail, into a
// file or by an HTTP POST. The list lives in the AUTOREPORT table; once a minute the main loop starts a
// background run for every report whose current period has not been reported yet.
//
// Threads: the list, its edits, CheckAll and the end of a run belong to the user-interface thread. A run
// works on its own copy of the report and on a context taken on the user-interface thread when it
// starts (settings, locale, translated texts), so the settings dialog and a language switch never
// change what a running report reads.
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "core/guid.h"
#include "core/settings.h"

namespace kovalix {

class TKovalixDB;
class TReportWriter;
class TSQLiteDB;
struct TSettingsValues;

// The delivery error of a run, and a report that cannot be run as stored.
class EAutoReportException : public Exception {
public:
    using Exception::Exception;
};

enum TAutoReportFormat : uint8_t { rfHTM = 0, rfCSV = 1, rfTXT = 2, rfXML = 3, rfJSON = 4 };

// The sections of Content, written in this order.
enum TAutoReportContent : uint8_t {
    rcUsage = 1,
    rcApplications = 2,
    rcSpeedTests = 4,
    rcUptime = 8,
    rcDowntime = 16,
};

enum TAutoReportOutput : uint8_t { roEmail = 0, roFile = 1, roHttpPost = 2 };
enum TAutoReportPeriod : uint8_t { rpDaily = 0, rpWeekly = 1, rpMonthly = 2 };

// What a run reads besides its report. Made on the user-interface thread (MakeAutoReportContext) and
// owned by the run afterwards: nothing in it follows later changes of the settings or the language.
struct TAutoReportContext {
    std::shared_ptr<const TSettingsValues> Values;  // week and month start, units, e-mail server
    TFormatSettings Locale;                         // month and day names of the file name macros
    // English text -> translation, for every text a report shows; a missing key stays English.
    std::map<std::string, std::string, std::less<>> Texts;
    TEmailSettings MailServer;  // the settings' mail server
    TKovalixDB* DB = nullptr;
    // True ends the run as failed at its next step (the program is closing).
    std::function<bool()> Cancelled;

    std::string T(std::string_view English) const;
    bool IsCancelled() const { return Cancelled && Cancelled(); }
};

// UI thread: the context of a run starting now.
TAutoReportContext MakeAutoReportContext(std::shared_ptr<const TSettingsValues> Values, TKovalixDB& DB);

// One scheduled report. A plain value: a run copies it.
struct TAutoReport {
    TGuid ID;
    uint8_t Output = roEmail;
    uint8_t Period = rpDaily;
    TAutoReportFormat Format = rfHTM;
    uint8_t Content = 0;
    bool Running = false;   // a run of this report exists (UI thread only)
    TDateTime LastRun = 0;  // first day of the period last reported successfully; 0: never
    std::string Target;     // recipients, a file path with macros and variables, or a URL

    // The period of this report's kind that holds Day: its first and last day.
    void GetPeriod(const TSettingsValues& Values, TDateTime Day, TDateTime& From, TDateTime& To) const;
    // The day after the current period (relative to Today), at midnight.
    TDateTime GetDueDate(const TSettingsValues& Values, TDateTime Today) const;
    // The complete period before the one that begins on PeriodStart. A run reports the period before the
    // one it was started for, not the one before the day it happens to run on: a run started at
    // 23:59:59 that gets going after midnight still reports the day it was due for.
    void GetPreviousPeriod(const TSettingsValues& Values, TDateTime PeriodStart, TDateTime& From, TDateTime& To) const;

    // Builds the document of the period before PeriodStart and delivers it; true when delivered. Every
    // failure raises (EAutoReportException for delivery, ESQLiteException, Exception). Any thread.
    bool Run(const TAutoReportContext& Context, TDateTime PeriodStart) const;
    // The document alone.
    std::string BuildDocument(const TAutoReportContext& Context, TDateTime PeriodStart) const;
    void Deliver(const TAutoReportContext& Context, const std::string& Document) const;
};

// How the user is told which report is meant: its frequency and delivery, translated, and its target
// ("Daily, E-mail: a@example.org").
std::string AutoReportName(const TAutoReport& Report);

// The format's MIME type and file extension (".htm", ...); a format out of range raises.
const char* AutoReportMimeType(TAutoReportFormat Format);
const char* AutoReportExtension(TAutoReportFormat Format);

// Target with "%token%" date macros (y yy yyyy m mm mmm mmmm d dd ddd dddd h hh n nn s ss, any letter
// case) replaced by Moment formatted with that token. Environment variables are expanded after this.
std::string ExpandDateMacros(const std::string& Target, TDateTime Moment, const TFormatSettings& Locale);

// The e-mail delivery (its own unit, beside the e-mail sender). Raises EAutoReportException with the
// sender's error text.
void SendAutoReportEmail(const TAutoReport& Report, const TAutoReportContext& Context, const std::string& Document);

class TAutoReportThread;

// The list of scheduled reports (UI thread). It owns its runs: the end of a run comes back through the
// main queue, and freeing the list (or StopRuns) cancels and joins every run first.
class TAutoReports {
public:
    // DB: the database to use; nullptr: the program's (UsageDB()) at each use.
    explicit TAutoReports(TKovalixDB* DB = nullptr);
    ~TAutoReports();
    TAutoReports(const TAutoReports&) = delete;
    TAutoReports& operator=(const TAutoReports&) = delete;

    std::vector<TAutoReport> Items;

    // Replaces the list with the stored rows, ordered by period. A row whose NAME is no GUID is left out
    // (it cannot be saved back or matched to its run); every other row loads. A report whose run is
    // still going keeps Running. Database errors raise and leave the list as it was.
    void LoadFromDB();
    // Writes every report's row in one transaction; rows of removed reports stay (the settings dialog
    // deletes them).
    void SaveToDB();
    // The due check of every report, in list order: a report whose current period differs from its
    // LastRun's and that is not running gets a run for that period. Values: the settings' snapshot.
    void CheckAll(const std::shared_ptr<const TSettingsValues>& Values);
    // The settings dialog's test run: now, on this thread, for the current period; any failure raises.
    void TestRun(const TAutoReport& Report, const std::shared_ptr<const TSettingsValues>& Values);

    // The stored row of ID goes; only when one did, the report leaves the list too. True when a row went.
    // Database errors raise with the list unchanged.
    bool DeleteFromDB(const TGuid& ID);
    TAutoReport* Find(const TGuid& ID);
    // Runs that have not ended yet.
    size_t RunCount() const { return FRuns.size(); }
    // Cancels every run and waits for each to end; their ends are dropped.
    void StopRuns() noexcept;

    // The last run's failure per report while it keeps failing (its failing streak); a run that
    // succeeds ends the streak.
    std::map<std::string, std::string> LastErrors;
    // Told on the UI thread when a report in the list fails to run for the first time since it last
    // succeeded (once per failing streak, so a report retried every minute is told of once): the
    // report and the error. May be empty.
    std::function<void(const TAutoReport& Report, const std::string& Error)> OnRunFailed;

private:
    friend class TAutoReportThread;
    TKovalixDB& DB() const;
    void Start(TAutoReport& Report, const std::shared_ptr<const TSettingsValues>& Values, TDateTime PeriodStart);
    // UI thread, after the run's thread has ended.
    void Finished(TAutoReportThread* Run);
    // Keeps the error of a failed run or due check; a streak's first failure is told when Tell.
    void Failed(const TAutoReport& Report, const std::string& Error, bool Tell);

    TKovalixDB* FDB;
    std::list<std::unique_ptr<TAutoReportThread>> FRuns;
};

// The program's list, created on first use (the main form loads it at start-up).
TAutoReports& AutoReports();
// Cancels and joins the runs and frees the list (program exit, before the database and the e-mail
// sender go).
void FreeAutoReports();

}  // namespace kovalix

/*
 * Builds report documents of the recorded data and delivers them on a schedule. TAutoReports keeps
 * the list on the user-interface thread and loads and saves it in the AUTOREPORT table. CheckAll
 * starts a TAutoReportThread for each report that is due, giving it a copy of the report and a
 * context from MakeAutoReportContext. On that thread TAutoReport::Run builds the document, one
 * TSectionWriter section per Content bit, and Deliver sends it by e-mail, into a file or by POST.
 * The thread then queues Finished on the main queue, which joins it and either records the
 * reported period and saves the list, or keeps the error.
 */
#include "core/services/auto_reports.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/main_queue.h"
#include "base/thread.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/net_failure_text.h"
#include "core/os_util.h"
#include "core/services/reporting.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "platform/http.h"

namespace kovalix {

// ---- Run context ---------------------------------------------------------------------------------------------------

namespace {

// Every text a report shows, translated when its run starts.
constexpr const char* ReportTexts[] = {"Reports",
                                       "Daily",
                                       "Weekly",
                                       "Monthly",
                                       "Usage Data",
                                       "Application Data",
                                       "Speed Test Data",
                                       "Uptime Data",
                                       "Downtime Data",
                                       "User Name",
                                       "Date",
                                       "Received",
                                       "Sent",
                                       "Total",
                                       "Application",
                                       "Time",
                                       "Ping",
                                       "Best ping",
                                       "Average ping",
                                       "Duration",
                                       "s",
                                       "ms",
                                       "Average Speed",
                                       "Maximum Speed"};

}  // namespace

// Texts uses std::less<>, so a string_view key is looked up without building a std::string. A text
// missing from ReportTexts comes back in English.
std::string TAutoReportContext::T(std::string_view English) const {
    const auto It = Texts.find(English);
    return It != Texts.end() ? It->second : std::string(English);
}

// Takes the locale and every translation of ReportTexts now, so a later language switch does not
// reach a run that is going. DB is only pointed to: the database must outlive the context.
TAutoReportContext MakeAutoReportContext(std::shared_ptr<const TSettingsValues> Values, TKovalixDB& DB) {
    TAutoReportContext Context;
    Context.Values = std::move(Values);
    Context.Locale = FormatSettings();
    for (const char* Text : ReportTexts) Context.Texts.emplace(Text, Translate(Text));
    Context.MailServer = Context.Values->GetEmailSettings();
    Context.DB = &DB;
    return Context;
}

// ---- Periods -------------------------------------------------------------------------------------------------------

void TAutoReport::GetPeriod(const TSettingsValues& Values, TDateTime Day, TDateTime& From, TDateTime& To) const {
    // The settings' period kinds: 0 the day, 2 the week from WeekStartsOn, 3 the month from MonthStartsOn.
    static constexpr int Kinds[] = {0, 2, 3};
    // Checked before indexing Kinds, which has exactly one entry per rpDaily..rpMonthly. A stored
    // row with a larger PERIOD raises here instead of reading past the array.
    if (Period > rpMonthly) throw EAutoReportException(kovalix::Format("Unknown report period %d", {Period}));
    std::string Caption;
    Values.GetPeriodRange(Kinds[Period], Caption, From, To, std::trunc(Day));
}

// To is the last day of the period holding Today, so truncating it and adding one day gives
// midnight of the first day after it. For a daily report, From and To are both Today, so the due
// date is tomorrow at 00:00.
TDateTime TAutoReport::GetDueDate(const TSettingsValues& Values, TDateTime Today) const {
    TDateTime From, To;
    GetPeriod(Values, Today, From, To);
    return std::trunc(To) + 1;
}

// The day before PeriodStart lies in the previous period, so asking GetPeriod for that day gives
// the whole previous period. For example, a monthly report started for the 1st of a month looks up
// the last day of the month before and gets that month.
void TAutoReport::GetPreviousPeriod(const TSettingsValues& Values, TDateTime PeriodStart, TDateTime& From,
                                    TDateTime& To) const {
    GetPeriod(Values, std::trunc(PeriodStart) - 1, From, To);
}

// ---- Contents ------------------------------------------------------------------------------------------------------

namespace {

// The switch covers every named format; a stored FORMAT outside them falls through to the throw
// below.
TExportFormat WriterFormat(TAutoReportFormat Value) {
    switch (Value) {
        case rfHTM:
            return TExportFormat::Html;
        case rfCSV:
            return TExportFormat::Csv;
        case rfTXT:
            return TExportFormat::Text;
        case rfXML:
            return TExportFormat::Xml;
        case rfJSON:
            return TExportFormat::Json;
    }
    throw EAutoReportException(Format("Unknown report format %d", {static_cast<int>(Value)}));
}

// One section: the table around the rows of one statement over the period, under the database's lock
// for the section alone, so the minute flush waits for one table at most.
class TSectionWriter {
public:
    // Human is decided once by the writer: locale formats give sized, translated cells, and the
    // other formats give raw numbers and fixed English keys.
    TSectionWriter(TReportWriter& Writer, const TAutoReportContext& Context, TDateTime From, TDateTime To)
        : W(Writer),
          C(Context),
          Human(Writer.UseLocaleFormats()),
          F(Context.Values, &Context.Locale),
          FFrom(From),
          FTo(To) {}

    // Cancellation is checked before each section, so a cancelled run stops between tables. The
    // lock covers only the query and its rows, not BeginTable and EndTable. Every statement must
    // use the :DATE_FROM and :DATE_TO parameters, because both are always bound.
    template <class TRows>
    void Section(const char* Name, const char* Caption, const char* SQL, TRows&& Rows) {
        if (C.IsCancelled()) throw EAutoReportException("The report was cancelled");
        W.BeginTable(Name, C.T(Caption));
        {
            TKovalixDB& DB = *C.DB;
            const auto Lock = DB.Guard();
            TStatementScope Scope(DB);
            DB.Prepare(SQL);
            DB.BindDateByName("DATE_FROM", FFrom);
            DB.BindDateByName("DATE_TO", FTo);
            Rows(DB);
            DB.Finalize();
        }
        W.EndTable();
    }

    // In a human format the cell is the formatter's size text; otherwise it is the exact byte
    // count.
    void Amount(uint64_t Bytes) {
        if (Human)
            W.WriteCell(F.FormatSize(Bytes));
        else
            W.WriteQWord(Bytes);
    }
    // Only the human text clamps a negative rate to 0, because FormatSpeed takes an unsigned
    // value. Raw formats write the stored value as it is, sign included.
    void Rate(int64_t BytesPerSecond) {
        if (Human)
            W.WriteCell(F.FormatSpeed(static_cast<uint64_t>(std::max<int64_t>(BytesPerSecond, 0))));
        else
            W.WriteInt64(BytesPerSecond);
    }
    // Writes three cells in a row: received, sent, then their sum. For example, In 300 and Out 200
    // give 300, 200 and 500.
    void Amounts(uint64_t In, uint64_t Out) {
        Amount(In);
        Amount(Out);
        Amount(In + Out);
    }
    // "Name, unit" in the header of a human format.
    std::string Joined(const char* Name, const std::string& Unit) const { return Format("%s, %s", {C.T(Name), Unit}); }

    // Rows with STATUS 'I' are left out. Rows are grouped by user and day (columns 3 and 4) and
    // ordered the same way.
    void Usage() {
        Section("usage", "Usage Data",
                "SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, USER_NAME, DAY FROM USAGE_WITH_STATUS "
                "WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO AND STATUS <> 'I' GROUP BY 3, 4 ORDER BY 3, 4",
                [this](TKovalixDB& DB) {
                    // Human formats get translated headers. The other formats get short fixed keys
                    // that stay the same in every language.
                    W.WriteHeader(Human ? std::vector<std::string>{C.T("User Name"), C.T("Date"), C.T("Received"),
                                                                   C.T("Sent"), C.T("Total")}
                                        : std::vector<std::string>{"user", "date", "recv", "sent", "total"});
                    // Running sums for the total row; they start at zero, so a period with no rows
                    // still ends with a total row of zeros.
                    uint64_t In = 0, Out = 0;
                    while (DB.Step()) {
                        const uint64_t RowIn = static_cast<uint64_t>(DB.GetInt64ByName("DATA_IN"));
                        const uint64_t RowOut = static_cast<uint64_t>(DB.GetInt64ByName("DATA_OUT"));
                        W.BeginRow();
                        W.WriteCell(DB.GetTextByName("USER_NAME"));
                        W.WriteDate(DB.GetDateByName("DAY"));
                        Amounts(RowIn, RowOut);
                        W.EndRow();
                        In += RowIn;
                        Out += RowOut;
                    }
                    // The empty cell sits under the date column, so the totals line up with the
                    // Received, Sent and Total columns.
                    W.BeginTotalRow();
                    W.WriteCell(C.T("Total"));
                    W.WriteCell("");
                    Amounts(In, Out);
                    W.EndTotalRow();
                });
    }

    // Sorted by the combined amount, largest first (column 3), then by name. Rows marked EXCLUDED
    // are left out as well as status 'I'.
    void Applications() {
        Section("apps", "Application Data",
                "SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, SUM(DATA_IN + DATA_OUT) AS DATA_BOTH, "
                "FILE_DESC FROM PROCESS_USAGE_WITH_STATUS WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO AND STATUS <> "
                "'I' AND EXCLUDED = 0 GROUP BY FILE_DESC ORDER BY 3 DESC, 4 ASC",
                [this](TKovalixDB& DB) {
                    W.WriteHeader(
                        Human ? std::vector<std::string>{C.T("Application"), C.T("Received"), C.T("Sent"), C.T("Total")}
                              : std::vector<std::string>{"app", "recv", "sent", "total"});
                    // Sums for the total row, as in Usage; this table has no date column, so the
                    // total row has no filler cell.
                    uint64_t In = 0, Out = 0;
                    while (DB.Step()) {
                        const uint64_t RowIn = static_cast<uint64_t>(DB.GetInt64ByName("DATA_IN"));
                        const uint64_t RowOut = static_cast<uint64_t>(DB.GetInt64ByName("DATA_OUT"));
                        W.BeginRow();
                        W.WriteCell(DB.GetTextByName("FILE_DESC"));
                        Amounts(RowIn, RowOut);
                        W.EndRow();
                        In += RowIn;
                        Out += RowOut;
                    }
                    W.BeginTotalRow();
                    W.WriteCell(C.T("Total"));
                    Amounts(In, Out);
                    W.EndTotalRow();
                });
    }

    // TIMESTAMP holds a date and a time, so the filter compares only its date part with the period
    // days.
    void SpeedTests() {
        Section(
            "speed", "Speed Test Data",
            "SELECT * FROM SPEEDTEST WHERE date(TIMESTAMP) BETWEEN :DATE_FROM AND :DATE_TO ORDER BY TIMESTAMP",
            [this](TKovalixDB& DB) {
                // The triangles are pictures of the direction, the same in every language.
                static const std::string Down = "\xE2\x96\xBC", Up = "\xE2\x96\xB2";
                W.WriteHeader(
                    Human ? std::vector<std::string>{C.T("Date"), C.T("Time"), Joined("Ping", C.T("ms")),
                                                     Joined("Average Speed", Down), Joined("Average Speed", Up),
                                                     Joined("Maximum Speed", Down), Joined("Maximum Speed", Up)}
                          : std::vector<std::string>{"date", "time", "ping", "avg-in", "avg-out", "max-in", "max-out"});
                // Each row splits the timestamp into its day (the whole part) and the time of day
                // (the fraction). The four speed columns are then written through Rate, in the
                // same order as the headers.
                while (DB.Step()) {
                    const TDateTime Stamp = DB.GetDateTimeByName("TIMESTAMP");
                    W.BeginRow();
                    W.WriteDate(std::trunc(Stamp));
                    W.WriteTime(Stamp - std::trunc(Stamp));
                    W.WriteInteger(DB.GetIntByName("PING"));
                    for (const char* Column : {"AVG_IN", "AVG_OUT", "MAX_IN", "MAX_OUT"})
                        Rate(DB.GetInt64ByName(Column));
                    W.EndRow();
                }
            });
    }

    // The connectivity monitor's own exports write these sections' headers and rows.
    void Status(bool Uptime) {
        // Only the table, the caption and the query change with Uptime. The rows and header come
        // from the export class of that kind, which gets the run's translations so it never reads
        // the live language.
        Section(Uptime ? "uptime" : "downtime", Uptime ? "Uptime Data" : "Downtime Data",
                Uptime ? "SELECT * FROM UPTIME WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO ORDER BY DAY, HOUR"
                       : "SELECT * FROM DOWNTIME WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO ORDER BY DAY, STARTED",
                [this, Uptime](TKovalixDB& DB) {
                    // Goes through the context, so the export sees the translations taken when the
                    // run started.
                    const auto Texts = [this](std::string_view English) { return C.T(English); };
                    if (Uptime)
                        TUptimeDataExport(DB, Texts).Export(W);
                    else
                        TDowntimeDataExport(DB, Texts).Export(W);
                });
    }

private:
    // W, C and the context's values are referenced, not copied: the section writer must not
    // outlive the writer or the context.
    TReportWriter& W;
    const TAutoReportContext& C;
    const bool Human;
    const TFormatter F;
    const TDateTime FFrom, FTo;
};

}  // namespace

// Out-of-range stored values show as "?" instead of raising, so a broken row can still be named in
// a message.
std::string AutoReportName(const TAutoReport& Report) {
    static constexpr const char* Periods[] = {"Daily", "Weekly", "Monthly"};
    static constexpr const char* Outputs[] = {"E-mail", "File", "HTTP POST"};
    // Translate is called here, at call time, rather than read from a run's context.
    const std::string Period = Report.Period <= rpMonthly ? Translate(Periods[Report.Period]) : "?";
    const std::string Output = Report.Output <= roHttpPost ? Translate(Outputs[Report.Output]) : "?";
    return Period + ", " + Output + ": " + Report.Target;
}

// Types is indexed by the enum value, so its order must follow rfHTM..rfJSON.
const char* AutoReportMimeType(TAutoReportFormat Value) {
    static constexpr const char* Types[] = {"text/html", "text/csv", "text/plain", "application/xml",
                                            "application/json"};
    if (Value > rfJSON) throw EAutoReportException(Format("Unknown report format %d", {static_cast<int>(Value)}));
    return Types[Value];
}

// Same order rule as the MIME types: index i is format i.
const char* AutoReportExtension(TAutoReportFormat Value) {
    static constexpr const char* Extensions[] = {".htm", ".csv", ".txt", ".xml", ".json"};
    if (Value > rfJSON) throw EAutoReportException(Format("Unknown report format %d", {static_cast<int>(Value)}));
    return Extensions[Value];
}

// The document covers the period before PeriodStart, not the period that holds the current time.
std::string TAutoReport::BuildDocument(const TAutoReportContext& Context, TDateTime PeriodStart) const {
    TDateTime From, To;
    GetPreviousPeriod(*Context.Values, PeriodStart, From, To);
    TMemoryStream Stream;
    {
        // The page title goes to the writer itself: no process-wide title that two runs would share.
        const auto Writer = CreateReportWriter(WriterFormat(Format), Stream, "Kovalix");
        // The sections are written in a fixed order whatever order the bits were set in. A Content
        // of 0 gives a document with no tables.
        TSectionWriter Sections(*Writer, Context, From, To);
        if (Content & rcUsage) Sections.Usage();
        if (Content & rcApplications) Sections.Applications();
        if (Content & rcSpeedTests) Sections.SpeedTests();
        if (Content & rcUptime) Sections.Status(true);
        if (Content & rcDowntime) Sections.Status(false);
    }  // freeing the writer completes the document
    // The writer is destroyed at the closing brace above, so everything it writes on completion is
    // already in Stream before the bytes are moved out.
    return std::move(Stream.Bytes);
}

// ---- Delivery ------------------------------------------------------------------------------------------------------

std::string ExpandDateMacros(const std::string& Target, TDateTime Moment, const TFormatSettings& Locale) {
    // Text without any '%' cannot hold a macro and comes back unchanged, so the formatting below
    // is skipped.
    if (Target.find('%') == std::string::npos) return Target;
    // In this order; "y" alone is the two-digit year, as "yy".
    static constexpr const char* Tokens[] = {"y",   "yy",   "yyyy", "m",  "mm", "mmm", "mmmm", "d", "dd",
                                             "ddd", "dddd", "h",    "hh", "n",  "nn",  "s",    "ss"};
    std::string Text = Target;
    // Each macro keeps both its percent signs, so "%y%" never matches inside "%yyyy%". Letters
    // compare without case, so "%D%" and "%d%" both become the day. For example, "r-%dd%.csv" on
    // the 5th becomes "r-05.csv". Scanning resumes after the inserted value, so that value is
    // never searched again for the same token.
    for (const char* Token : Tokens) {
        const std::string Macro = std::string("%") + Token + "%";
        const std::string Value = FormatDateTime(std::string(Token) == "y" ? "yy" : Token, Moment, Locale);
        const auto SameLetters = [](char A, char B) { return AsciiLower(A) == AsciiLower(B); };
        for (size_t At = 0; At + Macro.size() <= Text.size();) {
            if (std::equal(Macro.begin(), Macro.end(), Text.begin() + static_cast<std::ptrdiff_t>(At), SameLetters)) {
                Text.replace(At, Macro.size(), Value);
                At += Value.size();
            } else {
                ++At;
            }
        }
    }
    return Text;
}

namespace {

// Date macros are expanded with the time of delivery, not the reported period.
void SaveToFile(const TAutoReport& Report, const TAutoReportContext& Context, const std::string& Document) {
    // Macros first, so "%d%" is always the day and never a variable named d.
    const std::string Path = OSUtilInstance().ExpandEnvironment(ExpandDateMacros(Report.Target, Now(), Context.Locale));
    // A missing folder is not made: the user names where reports go.
    TFileStream Stream(Path);
    // A path that cannot be opened or written makes the stream raise. The run then fails and is
    // retried.
    Stream.Write(Document.data(), Document.size());
    Stream.Close();
}

// The Content-Type follows the report's format; AutoReportMimeType raises for an unknown format
// before anything is sent.
void PostDocument(const TAutoReport& Report, const TAutoReportContext& Context, const std::string& Document) {
    THttpRequest Request;
    Request.Method = "POST";
    Request.Url = Report.Target;
    Request.Headers = {{"Content-Type", std::string(AutoReportMimeType(Report.Format)) + "; charset=utf-8"}};
    Request.Body = Document;
    // A month of hourly rows takes a slow server a while to take in.
    Request.TimeoutMs = 60000;
    // Gives the request the run's cancel check, so closing the program can also end a POST that is
    // in progress.
    Request.Cancelled = Context.Cancelled;
    THttpReply Reply;
    std::string Error;
    // Either way the user reads what happened with its code: the failure before any answer in words
    // (the system's code after them), else the status line the server sent.
    if (!HttpRequest(Request, Reply, Error))
        throw EAutoReportException("HTTP POST " + Report.Target + ": " +
                                   HttpFailureText(Reply.Failure, Error, UrlServer(Report.Target)));
    // Only 200 to 204 count as delivered. Any other status, redirects included, fails the run and
    // names the code and the text the server sent.
    if (Reply.Status < 200 || Reply.Status > 204)
        throw EAutoReportException(Format("HTTP POST %s: %d %s", {Report.Target, Reply.Status, Reply.StatusText}));
}

}  // namespace

// Every case returns or throws, so only a completed delivery lets Run report success.
void TAutoReport::Deliver(const TAutoReportContext& Context, const std::string& Document) const {
    switch (Output) {
        case roEmail:
            SendAutoReportEmail(*this, Context, Document);
            return;
        case roFile:
            SaveToFile(*this, Context, Document);
            return;
        case roHttpPost:
            PostDocument(*this, Context, Document);
            return;
        default:
            // Reporting success for a delivery that went nowhere would mark the period done.
            throw EAutoReportException(kovalix::Format("Unknown report delivery %d", {Output}));
    }
}

// The delivery kind is checked first, so a report with an unknown delivery fails before its
// document is built and the database is read. After the build, a cancel check stops a closing
// program from delivering a document.
bool TAutoReport::Run(const TAutoReportContext& Context, TDateTime PeriodStart) const {
    if (Output > roHttpPost) throw EAutoReportException(kovalix::Format("Unknown report delivery %d", {Output}));
    const std::string Document = BuildDocument(Context, PeriodStart);
    if (Context.IsCancelled()) throw EAutoReportException("The report was cancelled");
    Deliver(Context, Document);
    return true;
}

// ---- The run thread ------------------------------------------------------------------------------------------------

// One run in the background, on its own copy of the report and its own context. Its end goes to the
// list on the user-interface thread; the list joins and frees it there.
class TAutoReportThread final : public TThread {
public:
    // The report and the context are taken by value and moved in, so the run keeps its own copies
    // however the list changes. Cancelled is set to this thread's Terminated, so Terminate makes
    // every later IsCancelled check true.
    TAutoReportThread(TAutoReports& Owner, TAutoReport Report, TAutoReportContext Context, TDateTime PeriodStart)
        : Report(std::move(Report)), PeriodStart(PeriodStart), FOwner(Owner), FContext(std::move(Context)) {
        FContext.Cancelled = [this] { return Terminated(); };
    }
    // Shutdown runs before the members are destroyed, so Execute never uses a context that is
    // already gone.
    ~TAutoReportThread() override { Shutdown(); }

    const TAutoReport Report;
    const TDateTime PeriodStart;
    // Written by the thread before it queues its end; read on the UI thread after that.
    bool Success = false;
    std::string Error;

protected:
    // Every exception is caught, so the thread always queues its end. Success stays false whenever
    // Run raised.
    void Execute() override {
        try {
            Success = Report.Run(FContext, PeriodStart);
        } catch (const std::exception& E) {
            Error = E.what();
        } catch (...) {
            Error = "Unknown error";
        }
        TAutoReports* Owner = &FOwner;
        // Queued with the owner as its key, so StopRuns can remove an end that is still waiting in
        // the queue before this thread object is freed.
        MainQueue().Queue(Owner, [Owner, this] { Owner->Finished(this); });
    }

private:
    TAutoReports& FOwner;
    TAutoReportContext FContext;
};

// ---- The list ------------------------------------------------------------------------------------------------------

TAutoReports::TAutoReports(TKovalixDB* DB) : FDB(DB) {}

// Runs are cancelled and joined before FRuns and Items go, so no thread is left using the list's
// database or queuing into a freed list.
TAutoReports::~TAutoReports() { StopRuns(); }

// With no database given, UsageDB() is looked up at each call rather than kept.
TKovalixDB& TAutoReports::DB() const { return FDB ? *FDB : UsageDB(); }

TAutoReport* TAutoReports::Find(const TGuid& ID) {
    for (TAutoReport& Report : Items)
        if (Report.ID == ID) return &Report;
    return nullptr;
}

// Rows are read into a local vector first, so a database error raised here leaves Items as it was.
void TAutoReports::LoadFromDB() {
    std::vector<TAutoReport> Loaded;
    {
        TKovalixDB& D = DB();
        const auto Lock = D.Guard();
        TStatementScope Scope(D);
        D.Prepare("SELECT * FROM AUTOREPORT ORDER BY PERIOD");
        while (D.Step()) {
            TAutoReport Report;
            // A row that no program of ours wrote: skipped rather than stopping the start-up. Only the
            // stored form counts: a NAME in other letters would be saved back as a second row.
            const std::string Name = D.GetTextByName("NAME");
            // The GUID must parse and also print back exactly as stored; otherwise SaveToDB would
            // write it under a different NAME.
            if (!TGuid::TryParse(Name, Report.ID) || Report.ID.ToString() != Name) continue;
            Report.Output = static_cast<uint8_t>(D.GetIntByName("OUTPUT"));
            Report.Period = static_cast<uint8_t>(D.GetIntByName("PERIOD"));
            Report.Format = static_cast<TAutoReportFormat>(static_cast<uint8_t>(D.GetIntByName("FORMAT")));
            // CONTENT is masked to its low byte to fit the uint8_t; OUTPUT, PERIOD and FORMAT are
            // checked only when a run uses them.
            Report.Content = static_cast<uint8_t>(D.GetIntByName("CONTENT") & 0xFF);
            Report.Target = D.GetTextByName("TARGET");
            Report.LastRun = D.GetDateByName("LAST_RUN");
            Loaded.push_back(std::move(Report));
        }
        D.Finalize();
    }
    // A report read again while its run goes on stays running: a second run must not start beside it.
    for (TAutoReport& Report : Loaded)
        for (const auto& Run : FRuns)
            if (Run->Report.ID == Report.ID) Report.Running = true;
    // Any Running flag from before is dropped except for reports matched to a live run above.
    Items = std::move(Loaded);
}

// The single transaction means a failure partway leaves the table as it was before the save.
void TAutoReports::SaveToDB() {
    TKovalixDB& D = DB();
    const auto Lock = D.Guard();
    TTransaction Transaction(D);
    {
        TStatementScope Scope(D);
        // One prepared statement is reused, bound again and executed once per report. An empty
        // Items writes nothing but still commits.
        D.Prepare("INSERT OR REPLACE INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT , TARGET, LAST_RUN, CONTENT) "
                  "VALUES (:NAME, :OUTPUT, :PERIOD, :FORMAT, :TARGET, :LAST_RUN, :CONTENT)");
        for (const TAutoReport& Report : Items) {
            D.BindTextByName("NAME", Report.ID.ToString());
            D.BindIntByName("OUTPUT", Report.Output);
            D.BindIntByName("PERIOD", Report.Period);
            D.BindIntByName("FORMAT", Report.Format);
            D.BindIntByName("CONTENT", Report.Content);
            D.BindTextByName("TARGET", Report.Target);
            D.BindDateByName("LAST_RUN", Report.LastRun);
            D.ExecPrepared();
        }
        D.Finalize();
    }
    Transaction.Commit();
}

// Due means the LastRun day differs from the first day of the current period. The run is started
// for that first day, so it reports the period just before. For example, a daily report with
// LastRun yesterday is due today: it runs for today and reports yesterday.
void TAutoReports::CheckAll(const std::shared_ptr<const TSettingsValues>& Values) {
    const TDateTime Today = std::trunc(Now());
    for (TAutoReport& Report : Items) {
        if (Report.Running) continue;
        try {
            TDateTime From, To;
            Report.GetPeriod(*Values, Today, From, To);
            if (std::trunc(Report.LastRun) != std::trunc(From)) Start(Report, Values, From);
        } catch (const std::exception& E) {
            // One broken report must not hold up the others; it is tried again next minute.
            Failed(Report, E.what(), true);
        }
    }
}

// The thread is added to FRuns before it starts and removed again if starting fails, so FRuns
// holds exactly the threads that were started. Running is set only once the start has succeeded. A
// start failure raises into CheckAll's handler.
void TAutoReports::Start(TAutoReport& Report, const std::shared_ptr<const TSettingsValues>& Values,
                         TDateTime PeriodStart) {
    auto Run = std::make_unique<TAutoReportThread>(*this, Report, MakeAutoReportContext(Values, DB()), PeriodStart);
    TAutoReportThread& Started = *Run;
    FRuns.push_back(std::move(Run));
    try {
        Started.Start();
    } catch (...) {
        FRuns.pop_back();
        throw;
    }
    Report.Running = true;
}

// A run that is not found is one that StopRuns already took away; its end is ignored.
void TAutoReports::Finished(TAutoReportThread* Run) {
    const auto It = std::find_if(FRuns.begin(), FRuns.end(), [Run](const auto& R) { return R.get() == Run; });
    if (It == FRuns.end()) return;
    // Its thread has queued this as its last act: the join is immediate.
    const std::unique_ptr<TAutoReportThread> Ended = std::move(*It);
    FRuns.erase(It);
    // The thread is taken out of FRuns before the join, and it is freed when this method returns.
    Ended->WaitFor();
    if (Ended->Success) LastErrors.erase(Ended->Report.ID.ToString());
    // Matched by identity: the list may have been reloaded or edited since the run began, and a
    // report removed meanwhile is simply gone.
    TAutoReport* Report = Find(Ended->Report.ID);
    if (Report) {
        Report->Running = false;
        if (Ended->Success) {
            // LastRun becomes the period the run was started for, which stops CheckAll from
            // starting it again until the next period. Nothing is saved after a failure, so the
            // report is due again at the next check.
            Report->LastRun = Ended->PeriodStart;
            SaveToDB();
        }
    }
    // A failed run is tried again at the next minute's check.
    if (!Ended->Success) Failed(Report ? *Report : Ended->Report, Ended->Error, Report != nullptr);
}

// insert_or_assign reports a new key only when the last run of this report did not fail, because
// success erases the key. A streak is therefore told of once, while its text keeps updating.
void TAutoReports::Failed(const TAutoReport& Report, const std::string& Error, bool Tell) {
    const bool First = LastErrors.insert_or_assign(Report.ID.ToString(), Error).second;
    // Last: the handler may show a window, and must not find the list half updated.
    if (First && Tell && OnRunFailed) OnRunFailed(Report, Error);
}

// Runs synchronously on the calling thread, with no cancel check. It sets neither LastRun nor
// LastErrors nor Running, so the schedule is unchanged. Because From is passed as the period
// start, the document covers the period before the current one.
void TAutoReports::TestRun(const TAutoReport& Report, const std::shared_ptr<const TSettingsValues>& Values) {
    TDateTime From, To;
    Report.GetPeriod(*Values, Now(), From, To);
    Report.Run(MakeAutoReportContext(Values, DB()), From);
}

// The list is changed only after the statement has run and reported a deleted row, so a database
// error or an unknown ID leaves Items unchanged.
bool TAutoReports::DeleteFromDB(const TGuid& ID) {
    TKovalixDB& Db = DB();
    bool Deleted = false;
    {
        const auto Lock = Db.Guard();
        TStatementScope Scope(Db);
        Db.Prepare("DELETE FROM AUTOREPORT WHERE NAME = :NAME");
        Db.BindTextByName("NAME", ID.ToString());
        Db.ExecPrepared();
        Deleted = Db.Changes() > 0;
        Db.Finalize();
    }
    if (Deleted)
        Items.erase(std::remove_if(Items.begin(), Items.end(), [&](const TAutoReport& R) { return R.ID == ID; }),
                    Items.end());
    return Deleted;
}

// All runs are told to terminate before any is joined, so they stop side by side rather than one
// after another.
void TAutoReports::StopRuns() noexcept {
    for (const auto& Run : FRuns) Run->Terminate();
    for (const auto& Run : FRuns) Run->Shutdown();
    FRuns.clear();
    // Ends already queued refer to threads that are gone now.
    MainQueue().RemoveQueuedEvents(this);
    for (TAutoReport& Report : Items) Report.Running = false;
}

namespace {

// A function-local static, so the pointer exists before first use. FreeAutoReports can reset it,
// and AutoReports will then create a new list.
std::unique_ptr<TAutoReports>& ProgramAutoReports() {
    static std::unique_ptr<TAutoReports> List;
    return List;
}

}  // namespace

// Created on first use with the program's database (no DB given).
TAutoReports& AutoReports() {
    auto& List = ProgramAutoReports();
    if (!List) List = std::make_unique<TAutoReports>();
    return *List;
}

// Destroying the list calls StopRuns, so every run is cancelled and joined here.
void FreeAutoReports() { ProgramAutoReports().reset(); }

}  // namespace kovalix

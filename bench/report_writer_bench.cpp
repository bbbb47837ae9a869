// Exporting 100,000 rows of 8 columns to a file in each report format, in turns with writing the same
// bytes line by line with plain buffered stdio writes (the floor of any writer). Arg: the format, 0 CSV,
// 1 plain text, 2 HTML, 3 XML, 4 JSON.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/services/reporting.h"

namespace kovalix::bench {
namespace {

constexpr int Rows = 100000;

// A usage export's rows: five texts per row (made beforehand, as a list hands them over) and three
// byte counts the writer formats itself.
struct TExportData {
    std::vector<std::string> Texts;
    std::vector<uint64_t> Numbers;

    TExportData() {
        static const char* Users[] = {"alice", "Bob Smith", "Jürgen", "carol \"cc\"", "dave"};
        for (int R = 0; R < Rows; ++R) {
            Texts.push_back(Users[R % 5]);
            Texts.push_back("2025-03-" + std::to_string(10 + R % 20));
            Texts.push_back(std::to_string(10 + R % 14) + ":" + std::to_string(10 + R % 50) + ":00");
            Texts.push_back("Ethernet adapter " + std::to_string(R % 4));
            Texts.push_back("C:\\Program Files\\App" + std::to_string(R % 9) + "\\app.exe");
            const uint64_t Received = 1000003ull * static_cast<uint64_t>(R % 977);
            Numbers.push_back(Received);
            Numbers.push_back(Received / 3);
            Numbers.push_back(Received + Received / 3);
        }
    }
};

const TExportData& Data() {
    static const TExportData Value;
    return Value;
}

// Of this process's own: benchmark processes side by side write files of their own.
std::string OutputPath() {
    return (std::filesystem::temp_directory_path() / ("kovalix-report-bench-" + std::to_string(getpid()) + ".out"))
        .string();
}

// The run numbers' formats, in the order the header names them; any other number writes JSON.
constexpr TExportFormat RunFormats[] = {TExportFormat::Csv, TExportFormat::Text, TExportFormat::Html,
                                        TExportFormat::Xml, TExportFormat::Json};

std::unique_ptr<TReportWriter> CreateWriter(int64_t Format, TStream& Stream) {
    const bool Numbered = Format >= 0 && Format < static_cast<int64_t>(std::size(RunFormats));
    return CreateReportWriter(Numbered ? RunFormats[Format] : TExportFormat::Json, Stream, "Usage");
}

void WriteExport(int64_t Format, TStream& Stream) {
    const TExportData& D = Data();
    {
        const auto Writer = CreateWriter(Format, Stream);
        Writer->BeginTable("usage", "Usage Data");
        Writer->WriteHeader({"User", "Date", "Time", "Adapter", "Application", "Received", "Sent", "Total"});
        for (int R = 0; R < Rows; ++R) {
            Writer->BeginRow();
            for (int C = 0; C < 5; ++C) Writer->WriteCell(D.Texts[R * 5 + C]);
            for (int C = 0; C < 3; ++C) Writer->WriteQWord(D.Numbers[R * 3 + C]);
            Writer->EndRow();
        }
        Writer->EndTable();
    }
}

// The export's bytes cut into lines, for the plain writes.
std::vector<std::string> ExportLines(int64_t Format) {
    TMemoryStream Memory;
    WriteExport(Format, Memory);
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (Start < Memory.Bytes.size()) {
        std::size_t End = Memory.Bytes.find("\r\n", Start);
        End = End == std::string::npos ? Memory.Bytes.size() : End + 2;
        Lines.push_back(Memory.Bytes.substr(Start, End - Start));
        Start = End;
    }
    return Lines;
}

__attribute__((noinline)) void RunReportWrites(int64_t Format, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) {
        TFileStream Stream(OutputPath());
        WriteExport(Format, Stream);
        Stream.Close();
    }
}

// Same buffer size as the file stream's, so both sides make the same system calls.
__attribute__((noinline)) void RunPlainWrites(const std::vector<std::string>& Lines, int64_t Times) {
    static char Buffer[ReportBlockBytes];
    for (int64_t I = 0; I < Times; ++I) {
        std::FILE* File = std::fopen(OutputPath().c_str(), "wb");
        std::setvbuf(File, Buffer, _IOFBF, sizeof(Buffer));
        for (const std::string& Line : Lines) std::fwrite(Line.data(), 1, Line.size(), File);
        std::fclose(File);
    }
}

void BM_ReportExport(benchmark::State& State) {
    Data();
    const std::vector<std::string> Lines = ExportLines(State.range(0));
    RunInTurns(State,
               {{"writer", [&] { RunReportWrites(State.range(0), 1); }}, {"plain", [&] { RunPlainWrites(Lines, 1); }}});
    std::filesystem::remove(OutputPath());
}
BENCHMARK(BM_ReportExport)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

const bool Registered = [] {
    RegisterFixedRun("report_export", [](int64_t Format, int64_t Times) {
        Data();
        RunReportWrites(Format, Times);
    });
    RegisterFixedRun("plain_export", [](int64_t Format, int64_t Times) {
        const std::vector<std::string> Lines = ExportLines(Format);
        RunPlainWrites(Lines, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench

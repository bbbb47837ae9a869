// Every data and web format written to a file and read back by Python's own parsers (csv, html.parser,
// xml.etree, json), which the Linux test machines have: a table of hard cells, an empty table and a
// table of 100,000 rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/services/reporting.h"
#include "test_paths.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using TRow = std::vector<std::string>;

struct TTable {
    std::string Name, Caption;
    TRow Header;
    std::vector<TRow> Rows;
    std::optional<TRow> Summary;
};

struct TFormatCase {
    const char* Name;
    TExportFormat Format;
    const char* Separator;  // CSV only
};

// A cell and what each parser must return for it where that differs from the cell: XML has no place
// for most control characters (they are dropped) and its parsers turn CR LF and CR into LF; JSON
// writes whole decimal integers as numbers, read back in their canonical form.
struct TCell {
    const char* Text;
    const char* Xml = nullptr;
    const char* Json = nullptr;
};

const TCell HardCells[] = {
    {"plain"},
    {"Hello World"},
    {"a,b"},
    {"a;b"},
    {"say \"hi\""},
    {"a\r\nb", "a\nb"},
    {"line\nfeed"},
    {"cr\ronly", "cr\nonly"},
    {"tab\there"},
    {"Grüße, ça va"},
    {"日本語"},
    {"😀 emoji 👍🏽"},
    {"\x01"
     "ctl\x1F"
     "x\x7F",
     "ctlx\x7F"},
    {""},
    {" lead"},
    {"trail "},
    {"<&>'\""},
    {"C:\\Temp\\file.txt"},
    {"\"quoted\""},
    {"0042", nullptr, "42"},
    {"-7"},
    {"18446744073709551615"},
    {"12.5"},
    {"0x10"},
    {" 5"},
    {"&amp; &#65;"},
};

constexpr int BigRows = 100000;

std::string Expected(const TCell& Cell, TExportFormat Format) {
    if (Format == TExportFormat::Xml && Cell.Xml) return Cell.Xml;
    if (Format == TExportFormat::Json && Cell.Json) return Cell.Json;
    return Cell.Text;
}

std::string BigText(int Row) { return "Zeile ü, \"" + std::to_string(Row % 7) + "\""; }

// Writes the three tables and returns what each parser must read back.
std::vector<TTable> WriteTables(TReportWriter& Writer, TExportFormat Format) {
    const bool Keyed = Format == TExportFormat::Xml || Format == TExportFormat::Json;
    std::vector<TTable> Tables(3);

    TTable& Hard = Tables[0];
    Hard.Name = "usage";
    Hard.Caption = "Usage & <Report> ü";
    const TRow Headers = {"Case", "Average Speed, ▼", "User Name"};
    Hard.Header = Format == TExportFormat::Xml    ? TRow{"case", "average-speed_-_", "user-name"}
                  : Format == TExportFormat::Json ? TRow{"case", "average-speed,-▼", "user-name"}
                                                  : Headers;
    Writer.BeginTable(Hard.Name, Hard.Caption);
    Writer.WriteHeader(Headers);
    int Index = 0;
    for (const TCell& Cell : HardCells) {
        const std::string Label = "row " + std::to_string(Index++);
        Writer.BeginRow();
        Writer.WriteCell(Label);
        Writer.WriteCell(Cell.Text);
        Writer.WriteCell(Cell.Text);
        Writer.EndRow();
        Hard.Rows.push_back({Label, Expected(Cell, Format), Expected(Cell, Format)});
    }
    Writer.BeginTotalRow();
    for (const char* Cell : {"Total", "", "3,5 €"}) Writer.WriteCell(Cell);
    Writer.EndTotalRow();
    Hard.Summary = TRow{"Total", "", "3,5 €"};
    Writer.EndTable();

    // No name, no caption, no rows: XML and JSON keep no trace of the header then.
    TTable& Empty = Tables[1];
    Writer.BeginTable("", "");
    Writer.WriteHeader({"Only", "Header"});
    Writer.EndTable();
    if (!Keyed) Empty.Header = {"Only", "Header"};

    TTable& Big = Tables[2];
    Big.Name = "big";
    Big.Caption = "Big";
    Big.Header = Keyed ? TRow{"row", "bytes", "text"} : TRow{"Row", "Bytes", "Text"};
    Writer.BeginTable(Big.Name, Big.Caption);
    Writer.WriteHeader({"Row", "Bytes", "Text"});
    for (int Row = 0; Row < BigRows; ++Row) {
        Writer.BeginRow();
        Writer.WriteCell("r" + std::to_string(Row));
        Writer.WriteQWord(static_cast<uint64_t>(Row) * 1024);
        Writer.WriteCell(BigText(Row));
        Writer.EndRow();
        Big.Rows.push_back(
            {"r" + std::to_string(Row), std::to_string(static_cast<uint64_t>(Row) * 1024), BigText(Row)});
    }
    Writer.EndTable();

    if (Format == TExportFormat::Csv) {
        // CSV carries no table names, and its summary is one more row.
        for (TTable& Table : Tables) {
            Table.Name.clear();
            if (Table.Summary) Table.Rows.push_back(*Table.Summary);
            Table.Summary.reset();
        }
    }
    return Tables;
}

TRow ReadRow(const nlohmann::json& Value) { return Value.get<TRow>(); }

class ReportReadBackTest : public ::testing::TestWithParam<TFormatCase> {
protected:
    ~ReportReadBackTest() override { FormatSettings() = Saved; }
    TFormatSettings Saved = FormatSettings();
};

TEST_P(ReportReadBackTest, PythonsParserReadsBackEveryCell) {
    const TFormatCase& Case = GetParam();
    FormatSettings().ListSeparator = Case.Separator;
    test::TTempDir Dir;
    const std::string Export = Dir.Path(std::string("export.") + Case.Name);
    const std::string Parsed = Dir.Path("parsed.json");

    std::vector<TTable> Expected;
    {
        TFileStream Stream(Export);
        {
            const auto Writer = CreateReportWriter(Case.Format, Stream, "Read back");
            Expected = WriteTables(*Writer, Case.Format);
        }
        Stream.Close();
    }
    const std::string Command = "python3 '" + std::string(KOVALIX_TEST_DATA_DIR) + "/reports/readback.py' " +
                                Case.Name + " '" + Export + "' '" + Parsed + "' '" + Case.Separator + "'";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;

    const nlohmann::json Tables = nlohmann::json::parse(test::ReadFile(Parsed));
    ASSERT_EQ(Tables.size(), Expected.size());
    for (std::size_t T = 0; T < Expected.size(); ++T) {
        SCOPED_TRACE("table " + std::to_string(T));
        const nlohmann::json& Table = Tables[T];
        EXPECT_EQ(Table["name"].get<std::string>(), Expected[T].Name);
        EXPECT_EQ(Table["caption"].get<std::string>(), Expected[T].Caption);
        EXPECT_EQ(ReadRow(Table["header"]), Expected[T].Header);
        ASSERT_EQ(Table["rows"].size(), Expected[T].Rows.size());
        for (std::size_t R = 0; R < Expected[T].Rows.size(); ++R) {
            const TRow Row = ReadRow(Table["rows"][R]);
            if (Row != Expected[T].Rows[R]) {
                ADD_FAILURE() << "row " << R << ": read back as " << testing::PrintToString(Row) << ", written "
                              << testing::PrintToString(Expected[T].Rows[R]);
                break;
            }
        }
        if (Expected[T].Summary)
            EXPECT_EQ(ReadRow(Table["summary"]), *Expected[T].Summary);
        else
            EXPECT_TRUE(Table["summary"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReportReadBackTest,
    ::testing::Values(TFormatCase{"csv", TExportFormat::Csv, ","}, TFormatCase{"csv", TExportFormat::Csv, ";"},
                      TFormatCase{"html", TExportFormat::Html, ","}, TFormatCase{"xml", TExportFormat::Xml, ","},
                      TFormatCase{"json", TExportFormat::Json, ","}),
    [](const ::testing::TestParamInfo<TFormatCase>& Info) {
        return std::string(Info.param.Name) + (std::string(Info.param.Separator) == ";" ? "_semicolon" : "");
    });

}  // namespace
}  // namespace kovalix

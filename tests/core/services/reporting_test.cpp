/*
 * Tests the report writers and the streams beneath them: the byte order mark, UTF-8 repair, tag
 * nesting, cell formatting, whole documents compared with golden files, and the CSV, plain text,
 * XML and JSON rules for quoting, alignment, names and errors, ending with the buffered file
 * stream and its failures. The writers read separators and date and time formats from the
 * process-wide FormatSettings(), so tests set what they need and the fixture puts the old values
 * back. Most checks write into a TMemoryStream and compare its Bytes exactly, CR LF line ends
 * included.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/services/reporting_base.h"
#include "core/services/reporting_csv.h"
#include "core/services/reporting_html.h"
#include "core/services/reporting_json.h"
#include "core/services/reporting_txt.h"
#include "core/services/reporting_xml.h"
#include "test_paths.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

// The three-byte UTF-8 byte order mark, which the stream writers put first in an empty stream.
const std::string Bom = "\xEF\xBB\xBF";

// Tests change the process-wide locale conventions; each restores them.
class ReportingTest : public ::testing::Test {
protected:
    // Saved is filled when the fixture is built, before the test body runs, so this puts back
    // exactly what the test found and later tests see unchanged separators and formats.
    ~ReportingTest() override { FormatSettings() = Saved; }
    TFormatSettings Saved = FormatSettings();
};

// Records what the convenience operations hand to WriteCell.
class TCellRecorder : public TReportWriter {
public:
    // Every table and row callback does nothing, so Cells holds only what the base class's
    // WriteDate, WriteTime and integer helpers pass on, and Locale decides which date form they
    // choose.
    explicit TCellRecorder(bool Locale) : Locale(Locale) {}
    void BeginTable(const std::string&, const std::string&) override {}
    void EndTable() override {}
    void BeginRow() override {}
    void EndRow() override {}
    void BeginTotalRow() override {}
    void EndTotalRow() override {}
    void WriteHeader(const std::vector<std::string>&) override {}
    void WriteCell(std::string_view Text) override { Cells.emplace_back(Text); }
    bool UseLocaleFormats() const override { return Locale; }

    bool Locale;
    std::vector<std::string> Cells;
};

// ---- Stream writers ------------------------------------------------------------------------------------------------

TEST_F(ReportingTest, ByteOrderMarkOnlyAtTheStartOfAStream) {
    TMemoryStream Empty;
    // The stream is empty, so the mark comes first; WriteLine ends the text with CR LF.
    TBOMStreamWriter(Empty, Utf8Encoding()).WriteLine("a");
    EXPECT_EQ(Empty.Bytes, Bom + "a\r\n");

    TMemoryStream Existing;
    Existing.Bytes = "x";
    // The stream already holds a byte, so the writer adds no mark and appends after it.
    TBOMStreamWriter(Existing, Utf8Encoding()).Write("a");
    EXPECT_EQ(Existing.Bytes, "xa");
}

TEST_F(ReportingTest, MalformedUtf8IsWrittenAsReplacementCharacters) {
    TMemoryStream Stream;
    TStreamWriter Writer(Stream, Utf8Encoding());
    // The literal is split so that "b" is not read as part of the hex escape; the invalid byte
    // 0xFF and the lone lead byte 0xC3 at the end each become U+FFFD (EF BF BD).
    Writer.Write("a\xFF"
                 "b\xC3");
    // An empty write adds nothing: the cut-off sequence at the end of the previous write was
    // already replaced, not held back for later.
    Writer.Write("");
    EXPECT_EQ(Stream.Bytes, "a\xEF\xBF\xBD"
                            "b\xEF\xBF\xBD");
}

TEST_F(ReportingTest, TagWriterEscapesElementTextAndIndentsByDepth) {
    TMemoryStream Stream;
    {
        TTagStreamWriter Writer(Stream, Utf8Encoding());
        Writer.OpenTag("a");
        Writer.OpenTag("b", "x=\"1\"");
        Writer.OpenTag("c");
        // Only the five XML specials are escaped; the non-ASCII letters go out as they are.
        Writer.WriteElement("e", "1 < 2 & \"Grüße\" 'q' >");
        Writer.WriteVoidTag("v");
        EXPECT_EQ(Writer.Depth(), 3);
        Writer.CloseAll();
        EXPECT_EQ(Writer.Depth(), 0);
        // Left open on purpose: leaving the block destroys the writer, which closes the tag, as
        // the last expected line shows.
        Writer.OpenTag("left-open");
    }
    // Each depth adds one space of indent, and the void tag gets no closing tag.
    EXPECT_EQ(Stream.Bytes, "<a>\r\n <b x=\"1\">\r\n  <c>\r\n"
                            "   <e>1 &lt; 2 &amp; &quot;Grüße&quot; &apos;q&apos; &gt;</e>\r\n"
                            "   <v>\r\n"
                            "  </c>\r\n </b>\r\n</a>\r\n"
                            "<left-open>\r\n</left-open>\r\n");
}

TEST_F(ReportingTest, ConvenienceCellsFollowTheFormatsLocaleChoice) {
    FormatSettings().ShortDateFormat = "dd.mm.yyyy";
    FormatSettings().LongTimeFormat = "hh:nn:ss";
    FormatSettings().TimeSeparator = '.';
    // 5 March 2025 at 07:08:09, so day and month differ and every field has a leading zero to
    // keep.
    const TDateTime Moment = EncodeDate(2025, 3, 5) + EncodeTime(7, 8, 9, 0);
    for (const bool Locale : {false, true}) {
        TCellRecorder Writer(Locale);
        Writer.WriteDate(Moment);
        Writer.WriteTime(Moment);
        // The extremes check that the integer helpers write every digit and the sign with no
        // grouping in either mode.
        Writer.WriteInteger(std::numeric_limits<int32_t>::min());
        Writer.WriteInt64(-1);
        Writer.WriteQWord(std::numeric_limits<uint64_t>::max());
        // Only the date follows the locale choice; the time uses LongTimeFormat with TimeSeparator
        // in both modes, hence "07.08.09" both times.
        const std::vector<std::string> Expected = {Locale ? "05.03.2025" : "2025-03-05", "07.08.09", "-2147483648",
                                                   "-1", "18446744073709551615"};
        EXPECT_EQ(Writer.Cells, Expected) << "locale formats: " << Locale;
    }
}

TEST_F(ReportingTest, OnlyHtmlAndPlainTextUseLocaleFormats) {
    TMemoryStream Stream;
    EXPECT_FALSE(TCSVReportWriter(Stream).UseLocaleFormats());
    EXPECT_TRUE(TTextReportWriter(Stream).UseLocaleFormats());
    EXPECT_TRUE(THTMLReportWriter(Stream, "").UseLocaleFormats());
    EXPECT_FALSE(TXMLReportWriter(Stream).UseLocaleFormats());
    EXPECT_FALSE(TJSONReportWriter(Stream).UseLocaleFormats());
}

// ---- Golden documents ----------------------------------------------------------------------------------------------

// The usage table of one user and one day, as a scheduled report writes it.
void WriteUsage(TReportWriter& Writer, bool AllColumns, const std::string& Caption) {
    Writer.BeginTable("usage", Caption);
    // The full form mixes typed cells (date, QWord) with text; the short form has two columns and
    // writes its count through WriteInt64, so the writers see both integer helpers.
    if (AllColumns) {
        Writer.WriteHeader({"user", "date", "recv", "sent", "total"});
        Writer.BeginRow();
        Writer.WriteCell("alice");
        Writer.WriteDate(EncodeDate(2025, 3, 5));
        Writer.WriteQWord(1024);
        Writer.WriteQWord(2048);
        Writer.WriteQWord(3072);
        Writer.EndRow();
        Writer.BeginTotalRow();
        // The total row is all text cells, with an empty cell where the date column has nothing to
        // total.
        for (const char* Cell : {"Total", "", "1024", "2048", "3072"}) Writer.WriteCell(Cell);
        Writer.EndTotalRow();
    } else {
        Writer.WriteHeader({"user", "recv"});
        Writer.BeginRow();
        Writer.WriteCell("alice");
        Writer.WriteInt64(1024);
        Writer.EndRow();
        Writer.BeginTotalRow();
        Writer.WriteCell("Total");
        Writer.WriteCell("1024");
        Writer.EndTotalRow();
    }
    Writer.EndTable();
}

TEST_F(ReportingTest, DocumentsMatchTheirGoldenFilesByteForByte) {
    // Fixing the date format and separator keeps the golden bytes independent of the machine's
    // locale.
    FormatSettings().ShortDateFormat = "dd.mm.yyyy";
    FormatSettings().ListSeparator = ",";
    const struct {
        const char* File;
        std::function<void(TStream&)> Write;
    } Cases[] = {
        {"usage.csv",
         [](TStream& S) {
             TCSVReportWriter W(S);
             WriteUsage(W, true, "Usage Data");
         }},
        {"received.txt",
         [](TStream& S) {
             TTextReportWriter W(S);
             W.BeginTable("", "Usage");
             W.WriteHeader({"Date", "Received"});
             W.BeginRow();
             W.WriteDate(EncodeDate(2025, 3, 5));
             W.WriteQWord(1024);
             W.EndRow();
             W.BeginTotalRow();
             W.WriteCell("Total");
             W.WriteCell("1024");
             W.EndTotalRow();
             W.EndTable();
         }},
        {"usage.xml",
         [](TStream& S) {
             TXMLReportWriter W(S);
             WriteUsage(W, false, "");
         }},
        {"usage.json",
         [](TStream& S) {
             TJSONReportWriter W(S);
             WriteUsage(W, false, "");
         }},
        {"empty.json", [](TStream& S) { TJSONReportWriter W(S); }},
        {"usage.html",
         [](TStream& S) {
             // The title holds an ampersand, so the golden file also fixes how the HTML writer
             // escapes it.
             THTMLReportWriter W(S, "Kovalix & report");
             WriteUsage(W, false, "Usage Data");
         }},
        {"empty.html", [](TStream& S) { THTMLReportWriter W(S, "Kovalix & report"); }},
    };
    for (const auto& Case : Cases) {
        TMemoryStream Stream;
        Case.Write(Stream);
        // The golden files live under the test data folder's reports directory and are compared
        // byte for byte, mark and line ends included.
        EXPECT_EQ(Stream.Bytes, test::ReadFile(std::string(KOVALIX_TEST_DATA_DIR) + "/reports/" + Case.File))
            << Case.File;
    }
}

// ---- CSV -----------------------------------------------------------------------------------------------------------

std::string CsvRow(const std::string& Separator, int Columns, const std::vector<std::string>& Cells) {
    // The separator is set before the writer is made; the fixture restores it after the test.
    FormatSettings().ListSeparator = Separator;
    TMemoryStream Stream;
    {
        TCSVReportWriter Writer(Stream);
        std::vector<std::string> Names;
        for (int I = 0; I < Columns; ++I) Names.push_back("c" + std::to_string(I));
        // The header only fixes the column count for the row; clearing the bytes next drops the
        // mark and header so just the row's line is returned.
        Writer.WriteHeader(Names);
        Stream.Bytes.clear();
        Writer.BeginRow();
        for (const std::string& Cell : Cells) Writer.WriteCell(Cell);
        Writer.EndRow();
    }
    return Stream.Bytes;
}

TEST_F(ReportingTest, CsvQuotesCellsThatWouldNotReadBackAsOneField) {
    // A cell is quoted when it holds a space, a quote, the current separator, CR or LF; quotes
    // inside are doubled, while a tab, non-ASCII letters, the other separator and an empty cell
    // stay bare.
    const struct {
        const char* Separator;
        const char* Cell;
        const char* Written;
    } Cases[] = {
        {",", "Hello World", "\"Hello World\""},
        {",", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {",", "1,5", "\"1,5\""},
        {";", "1,5", "1,5"},
        {";", "a;b", "\"a;b\""},
        {",", "a\r\nb", "\"a\r\nb\""},
        {",", "cr\ronly", "\"cr\ronly\""},
        {",", "tab\there", "tab\there"},
        {",", "Grüße", "Grüße"},
        {",", "", ""},
        // Long cells are scanned a word of eight bytes at a time, then byte by byte.
        {",", "abcdefgh,ijk", "\"abcdefgh,ijk\""},
        {";", "abcdefghijklmno p", "\"abcdefghijklmno p\""},
        {",", "abcdefghijklmnop;", "abcdefghijklmnop;"},
    };
    // One column each, so every result is the cell's written form followed by CR LF.
    for (const auto& Case : Cases)
        EXPECT_EQ(CsvRow(Case.Separator, 1, {Case.Cell}), std::string(Case.Written) + "\r\n") << Case.Cell;
}

TEST_F(ReportingTest, WholeNumbersKeepEveryDigitAtEachLength) {
    // Digits are made in groups of eight: every length from 1 to 20 digits, at both ends of its range.
    std::vector<uint64_t> Values = {0, std::numeric_limits<uint64_t>::max()};
    // The loop adds 10^k - 1 and 10^k for k = 1 to 18; 10^19 would exceed max / 10 and end it, so
    // the pair around 10^19 is added after.
    for (uint64_t Power = 10; Power <= std::numeric_limits<uint64_t>::max() / 10; Power *= 10) {
        Values.push_back(Power - 1);
        Values.push_back(Power);
    }
    Values.push_back(10000000000000000000ull - 1);
    Values.push_back(10000000000000000000ull);
    FormatSettings().ListSeparator = ",";
    TMemoryStream Stream;
    std::string Expected;
    {
        TCSVReportWriter Writer(Stream);
        Writer.WriteHeader({"n", "-n"});
        Stream.Bytes.clear();
        for (const uint64_t Value : Values) {
            Writer.BeginRow();
            Writer.WriteQWord(Value);
            // The second column is -(Value / 2) - 1, which reaches the int64 minimum when Value is
            // the uint64 maximum: 9223372036854775807 gives -9223372036854775808.
            Writer.WriteInt64(-static_cast<int64_t>(Value / 2) - 1);
            Writer.EndRow();
            // The expectation puts the minus sign in front of Value / 2 + 1, so it never negates
            // the int64 minimum.
            Expected += std::to_string(Value) + ",-" + std::to_string(Value / 2 + 1) + "\r\n";
        }
    }
    EXPECT_EQ(Stream.Bytes, Expected);

    // Plain text keeps the numbers until the table ends; a wrong digit count would shift the padding.
    const auto Right = [](const std::string& Text) { return std::string(20 - Text.size(), ' ') + Text; };
    Stream.Bytes.clear();
    Expected =
        Bom + Right("n") + " " + Right("-n") + "\r\n" + std::string(20, '=') + " " + std::string(20, '=') + "\r\n";
    {
        TTextReportWriter Writer(Stream);
        Writer.WriteHeader({"n", "-n"});
        for (const uint64_t Value : Values) {
            Writer.BeginRow();
            Writer.WriteQWord(Value);
            Writer.WriteInt64(-static_cast<int64_t>(Value / 2) - 1);
            Writer.EndRow();
            Expected += Right(std::to_string(Value)) + " " + Right("-" + std::to_string(Value / 2 + 1)) + "\r\n";
        }
        Writer.EndTable();
    }
    EXPECT_EQ(Stream.Bytes, Expected);
}

TEST_F(ReportingTest, CsvHeaderNamesAreAlwaysQuotedAndCaptionsStartEachTable) {
    FormatSettings().ListSeparator = ";";
    TMemoryStream Stream;
    {
        TCSVReportWriter Writer(Stream);
        Writer.BeginTable("ignored", "");
        Writer.WriteHeader({"a", "say \"x\""});
        Writer.EndTable();
        Writer.BeginTable("", "Second");
        Writer.WriteHeader({"b"});
        Writer.EndTable();
    }
    // Traced: mark, an empty line for the first table's empty caption (its id is not written), the
    // quoted header, an empty line closing the table, then "Second", its header and another empty
    // line.
    EXPECT_EQ(Stream.Bytes, Bom + "\r\n\"a\";\"say \"\"x\"\"\"\r\n\r\nSecond\r\n\"b\"\r\n\r\n");
}

TEST_F(ReportingTest, CsvRowsWithTheWrongCellCountKeepTheirSeparatorRule) {
    // A separator follows each cell but one in the last column, so a short row still ends with its
    // missing column's separator.
    EXPECT_EQ(CsvRow(",", 3, {"a", "b"}), "a,b,\r\n");
    // Cells past the last column get no separator, so "c" runs into "b".
    EXPECT_EQ(CsvRow(",", 2, {"a", "b", "c"}), "a,bc\r\n");
}

// ---- Plain text ----------------------------------------------------------------------------------------------------

std::string TextTable(const std::vector<std::vector<std::string>>& Rows) {
    TMemoryStream Stream;
    TTextReportWriter Writer(Stream);
    Writer.BeginTable("", "");
    Writer.WriteHeader(Rows[0]);
    for (std::size_t R = 1; R < Rows.size(); ++R) {
        Writer.BeginRow();
        for (const std::string& Cell : Rows[R]) Writer.WriteCell(Cell);
        Writer.EndRow();
    }
    Writer.EndTable();
    // Skips the mark and the CR LF of the empty caption line, leaving the header, ruler and rows.
    return Stream.Bytes.substr(Bom.size() + 2);
}

TEST_F(ReportingTest, TextColumnsAreRightAlignedByCodePoints) {
    // Each column is as wide as its longest cell or header, the ruler matches that width, and
    // columns are joined by one space.
    EXPECT_EQ(TextTable({{"Sent"}, {"7"}, {"12345"}}), " Sent\r\n=====\r\n    7\r\n12345\r\n");
    EXPECT_EQ(TextTable({{"x", "Sent"}, {"a", "7"}, {"b", "12345"}}), "x  Sent\r\n= =====\r\na     7\r\nb 12345\r\n");
    // Two-byte and four-byte letters count once each.
    EXPECT_EQ(TextTable({{"Name", "n"}, {"Grüße", "1"}, {"😀", "2"}}), " Name n\r\n===== =\r\nGrüße 1\r\n    😀 2\r\n");
}

TEST_F(ReportingTest, TextCellsAroundTheOneBytePrefixKeepTheirLength) {
    // Lengths up to 252 bytes are kept in one byte; 253 and 254 would read as number marks, so they and
    // longer ones take the long form, and so does a long text that must be encoded.
    for (const std::size_t Size : {252, 253, 254, 255, 256, 300}) {
        const std::string Long(Size, 'x');
        const std::string Encoded = std::string(Size - 2, 'y') + "\xC3\xBC";  // ends with "ü"
        // Column a is Size wide; Encoded is Size - 2 letters plus one two-byte letter, so column b
        // is Size - 1 code points wide, and its header gets Size - 2 spaces.
        EXPECT_EQ(TextTable({{"a", "b", "n"}, {Long, Encoded, "7"}, {"1", "2", "3"}}),
                  std::string(Size - 1, ' ') + "a " + std::string(Size - 2, ' ') + "b n\r\n" + std::string(Size, '=') +
                      " " + std::string(Size - 1, '=') + " =\r\n" + Long + " " + Encoded + " 7\r\n" +
                      std::string(Size - 1, ' ') + "1 " + std::string(Size - 2, ' ') + "2 3\r\n")
            << Size;
    }
}

TEST_F(ReportingTest, TextTablesFollowEachOtherWithoutAnEmptyLine) {
    TMemoryStream Stream;
    {
        TTextReportWriter Writer(Stream);
        for (const char* Caption : {"One", "Two"}) {
            Writer.BeginTable("", Caption);
            Writer.WriteHeader({"a"});
            Writer.EndTable();
        }
    }
    // Each table writes its caption line, header and ruler even with no rows, and the next caption
    // follows at once.
    EXPECT_EQ(Stream.Bytes, Bom + "One\r\na\r\n=\r\nTwo\r\na\r\n=\r\n");
}

TEST_F(ReportingTest, TextCellCountErrorsThrowAndWriteNoLineOfTheTable) {
    TMemoryStream Stream;
    TTextReportWriter Writer(Stream);
    Writer.BeginTable("", "Caption");
    // Before is taken after the caption line was written, so the check below shows that neither
    // the header nor any row got out.
    const std::string Before = Stream.Bytes;
    Writer.WriteHeader({"a", "b"});
    Writer.BeginRow();
    Writer.WriteCell("1");
    Writer.WriteCell("2");
    // A cell past the last column fails at once, in WriteCell.
    EXPECT_THROW(Writer.WriteCell("3"), std::out_of_range);
    Writer.BeginRow();
    Writer.WriteCell("short row");
    // A short row is only found when the table ends, as rows are held until then.
    EXPECT_THROW(Writer.EndTable(), std::out_of_range);
    EXPECT_EQ(Stream.Bytes, Before);
    // The failed table is gone; the next one stands on its own.
    Writer.BeginTable("", "");
    Writer.WriteHeader({"c"});
    Writer.EndTable();
    // The new table starts with its own empty caption line, the CR LF, and holds none of the
    // failed table's rows.
    EXPECT_EQ(Stream.Bytes, Before + "\r\nc\r\n=\r\n");
}

// ---- XML and JSON --------------------------------------------------------------------------------------------------

TEST_F(ReportingTest, XmlColumnNamesAreLowerCasedHyphenatedAndWellFormed) {
    const struct {
        // Names are lower-cased and spaces become hyphens; characters an XML name cannot hold
        // become underscores, a leading digit gets an underscore in front, letters such as ü and ß
        // stay, and an empty header becomes "_".
        const char* Header;
        const char* Name;
    } Cases[] = {
        {"User Name", "user-name"},
        {"Grüße", "grüße"},
        {"Average Speed, ▼", "average-speed_-_"},
        {"[%]", "____"},
        {"1st", "_1st"},
        {"a:b", "a_b"},
        {"", "_"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(XmlColumnName(Case.Header), Case.Name) << Case.Header;
    // The report column key lower-cases and hyphenates the same way but keeps every other
    // character.
    EXPECT_EQ(ReportColumnKey("Average Speed, ▼"), "average-speed,-▼");
}

TEST_F(ReportingTest, XmlTextDropsOnlyCharactersXmlCannotHold) {
    // Control characters below 0x20 other than tab, CR and LF are dropped, and so are U+FFFE and
    // U+FFFF; DEL and the four-byte emoji stay.
    EXPECT_EQ(XmlText("a\x01"
                      "b\x1F\t\r\n\x7F"
                      "c\xEF\xBF\xBE\xEF\xBF\xBF"
                      "d😀"),
              "ab\t\r\n\x7F"
              "cd😀");
}

TEST_F(ReportingTest, XmlAndJsonCellsBeyondTheLastColumnThrow) {
    TMemoryStream Stream;
    TXMLReportWriter Xml(Stream);
    TJSONReportWriter Json(Stream);
    // Both writers share one stream; only the throw is checked here, not what they wrote.
    for (TReportWriter* Writer : std::vector<TReportWriter*>{&Xml, &Json}) {
        Writer->BeginTable("", "");
        Writer->WriteHeader({"a"});
        Writer->BeginRow();
        Writer->WriteCell("1");
        EXPECT_THROW(Writer->WriteCell("2"), std::out_of_range);
    }
}

TEST_F(ReportingTest, JsonWritesWholeDecimalIntegersAsNumbers) {
    const struct {
        const char* Cell;
        const char* Written;
    } Cases[] = {
        {"0042", "42"},
        {"-7", "-7"},
        {"+5", "5"},
        {"-0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "\"18446744073709551616\""},
        {"-9223372036854775809", "\"-9223372036854775809\""},
        {"12.5", "\"12.5\""},
        {"1,024", "\"1,024\""},
        {"", "\"\""},
        {" 5", "\" 5\""},
        {"5 ", "\"5 \""},
        {"0x10", "\"0x10\""},
        {"+-5", "\"+-5\""},
        {"-", "\"-\""},
        {"C:\\Temp\\\"x\"", "\"C:\\\\Temp\\\\\\\"x\\\"\""},
        {"\x01\x1F"
         "é",
         "\"\\u0001\\u001f"
         "é\""},
    };
    for (const auto& Case : Cases) {
        TMemoryStream Stream;
        {
            // The writer lives in its own block so its destructor closes the object before the
            // bytes are compared; the close adds "\r\n}" with no line end after it.
            TJsonWriter Writer(Stream, Utf8Encoding());
            Writer.BeginObject();
            Writer.WriteValue("v", Case.Cell);
        }
        EXPECT_EQ(Stream.Bytes, "{\r\n \"v\": " + std::string(Case.Written) + "\r\n}") << Case.Cell;
    }
}

TEST_F(ReportingTest, JsonWriterRefusesMisuseWithItsMessages) {
    const struct {
        std::function<void(TJsonWriter&)> Do;
        const char* Message;
    } Cases[] = {
        {[](TJsonWriter& W) { W.WriteValue("a", "b"); }, "No open container to write a value."},
        {[](TJsonWriter& W) { W.EndContainer(); }, "No open array or object to close"},
        {[](TJsonWriter& W) {
             W.BeginArray();
             W.WriteValue("a", "b");
         },
         "Values can only be written within an object."},
        {[](TJsonWriter& W) {
             W.BeginArray();
             W.BeginArray();
         },
         "Arrays can only contain objects"},
    };
    for (const auto& Case : Cases) {
        TMemoryStream Stream;
        TJsonWriter Writer(Stream, Utf8Encoding());
        // A case that returns without throwing is reported as a failure, naming its expected
        // message.
        try {
            Case.Do(Writer);
            ADD_FAILURE() << "no error: " << Case.Message;
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), Case.Message);
        }
    }
}

TEST_F(ReportingTest, JsonSecondTableFollowsAfterAComma) {
    TMemoryStream Stream;
    {
        TJSONReportWriter Writer(Stream);
        Writer.BeginTable("", "A");
        Writer.WriteHeader({"x"});
        Writer.EndTable();
        Writer.BeginTable("b", "");
        Writer.EndTable();
    }
    // Both tables sit in one "tables" array, the second after a comma; "caption" and "id" appear
    // only when not empty, and an empty records array is written with an empty line inside.
    EXPECT_EQ(Stream.Bytes,
              "{\r\n \"tables\": [\r\n  {\r\n   \"caption\": \"A\",\r\n   \"records\": [\r\n\r\n   ]\r\n  },\r\n"
              "  {\r\n   \"id\": \"b\",\r\n   \"records\": [\r\n\r\n   ]\r\n  }\r\n ]\r\n}");
}

// ---- File stream ---------------------------------------------------------------------------------------------------

TEST_F(ReportingTest, FileStreamWritesThroughItsBufferAndReportsFailures) {
    test::TTempDir Dir;
    // A file name with a non-ASCII letter checks that the path is passed through as UTF-8.
    const std::string Path = Dir.Path("rapport-ü.csv");
    const std::string Big(200 * 1024, 'x');
    {
        TFileStream Stream(Path);
        {
            TCSVReportWriter Writer(Stream);
            Writer.WriteHeader({"a"});
        }
        // Position counts bytes still in the buffer: 3 for the mark plus 5 for the quoted header
        // and CR LF, 8 in all.
        EXPECT_EQ(Stream.Position(), Bom.size() + 5);
        Stream.Write(Big.data(), Big.size());
        Stream.Write("end", 3);
        Stream.Close();
    }
    // The file holds every byte in order, the large block written straight through and the short
    // tail kept until Close.
    EXPECT_EQ(test::ReadFile(Path), Bom + "\"a\"\r\n" + Big + "end");
    // Opening a file in a folder that does not exist throws at construction.
    EXPECT_THROW(TFileStream(Dir.Path("missing/folder.csv")), Exception);
}

TEST_F(ReportingTest, FileStreamWriteFailuresReachTheCaller) {
    // Every write to /dev/full fails for lack of space, so each failure path can be reached on
    // demand.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs a device that is always full";
    const std::string Big(100 * 1024, 'x');
    {
        // Full blocks are written on the stream's own thread: a failure comes back with a later block.
        TFileStream Stream("/dev/full");
        int Passed = 0;
        try {
            for (; Passed < 100; ++Passed) Stream.Write(Big.data(), Big.size());
        } catch (const Exception&) {}
        // Some write within the hundred blocks of 100 KiB must have reported the failure.
        EXPECT_LT(Passed, 100);
        EXPECT_THROW(Stream.Write("x", 1), Exception);  // it stays failed
        EXPECT_THROW(Stream.Close(), Exception);
    }
    {
        TFileStream Stream("/dev/full");  // the failure of the last blocks, known only when they are written
        Stream.Write(Big.data(), Big.size());
        EXPECT_THROW(Stream.Close(), Exception);
    }
    // Here the header is small enough to stay buffered, so nothing fails until Close writes it
    // out.
    TFileStream Stream("/dev/full");
    {
        TCSVReportWriter Writer(Stream);  // small writes wait in the buffer
        Writer.WriteHeader({"a"});
    }
    EXPECT_THROW(Stream.Close(), Exception);
}

}  // namespace
}  // namespace kovalix

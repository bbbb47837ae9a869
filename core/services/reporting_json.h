#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting_base.h"

namespace kovalix {

enum class TContainerType : uint8_t { ctObject = 0, ctArray = 1 };

struct TContainer {
    bool First = true;  // until the container's first item is written
    TContainerType Kind = TContainerType::ctObject;
};

// A small indenting JSON writer: objects hold values, objects and arrays; arrays hold objects only.
// Misuse throws Exception with a fixed English text. The destructor ends every open container.
class TJsonWriter : public TStreamWriter {
public:
    TJsonWriter(TStream& Stream, const TUtf8Encoding& Encoding) : TStreamWriter(Stream, Encoding) {}
    ~TJsonWriter() override;

    void BeginObject(std::string_view Name = {});
    void BeginArray(std::string_view Name = {});
    // A value that is whole a decimal integer (optional sign, digits only) within the signed or unsigned
    // 64-bit range is written as that number, anything else as a string.
    void WriteValue(std::string_view Name, std::string_view Value);
    // A whole number, as WriteValue writes its decimal text.
    void WriteNumber(std::string_view Name, bool Negative, uint64_t Magnitude);
    void EndContainer();
    int Depth() const { return static_cast<int>(Containers.size()); }

    // Value as a JSON string into room for scan::MaxGrowth bytes per byte of Value and two more: encoded
    // (a malformed byte as U+FFFD), with quotes, backslash escapes and \u00XX below U+0020, in one pass.
    static char* PutString(char* Out, std::string_view Value);
    // The canonical form of Value when it is such an integer (never longer than Value), else nullptr.
    static char* PutInteger(char* Out, std::string_view Value);

private:
    // Reserves room for an item with TextBytes of names and values and writes the comma before it.
    char* BeginItem(std::size_t TextBytes);
    char* PutName(char* Out, std::string_view Name) const;
    void CheckValueAllowed() const;

    std::vector<TContainer> Containers;
};

// One object per row keyed by column, UTF-8 without a byte-order mark.
class TJSONReportWriter : public TReportWriter {
public:
    explicit TJSONReportWriter(TStream& Stream);

    void BeginTable(const std::string& Name, const std::string& Caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginTotalRow() override;
    void EndTotalRow() override;
    void WriteHeader(const std::vector<std::string>& Names) override;
    // A cell beyond the last column throws std::out_of_range.
    void WriteCell(std::string_view Text) override;
    bool UseLocaleFormats() const override { return false; }

protected:
    void WriteWholeNumber(bool Negative, uint64_t Magnitude) override;

private:
    int32_t TableDepth = 0;
    TKeyedRecord Record;
    TJsonWriter Writer;
};

}  // namespace kovalix

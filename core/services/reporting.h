#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/services/reporting_base.h"

namespace kovalix {

// The report formats a table can be written in.
enum class TExportFormat : std::uint8_t { Text, Csv, Html, Xml, Json };

// A new writer of Format on Stream, which it does not own. Title is the HTML page's title; the other
// formats have none.
std::unique_ptr<TReportWriter> CreateReportWriter(TExportFormat Format, TStream& Stream, const std::string& Title);

}  // namespace kovalix

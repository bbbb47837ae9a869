#include "core/services/reporting.h"

#include "core/services/reporting_csv.h"
#include "core/services/reporting_html.h"
#include "core/services/reporting_json.h"
#include "core/services/reporting_txt.h"
#include "core/services/reporting_xml.h"

namespace kovalix {

std::unique_ptr<TReportWriter> CreateReportWriter(TExportFormat Format, TStream& Stream, const std::string& Title) {
    switch (Format) {
        case TExportFormat::Csv:
            return std::make_unique<TCSVReportWriter>(Stream);
        case TExportFormat::Html:
            return std::make_unique<THTMLReportWriter>(Stream, Title);
        case TExportFormat::Xml:
            return std::make_unique<TXMLReportWriter>(Stream);
        case TExportFormat::Json:
            return std::make_unique<TJSONReportWriter>(Stream);
        case TExportFormat::Text:
            break;
    }
    return std::make_unique<TTextReportWriter>(Stream);
}

}  // namespace kovalix

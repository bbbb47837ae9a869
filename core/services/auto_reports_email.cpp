// The e-mail delivery of a scheduled report.
#include "core/services/auto_reports.h"
#include "core/services/email.h"

namespace kovalix {

void SendAutoReportEmail(const TAutoReport& Report, const TAutoReportContext& Context, const std::string& Document) {
    static constexpr const char* PeriodNames[] = {"Daily", "Weekly", "Monthly"};
    TEmailMessage Message;
    Message.Subject = "Kovalix " + Context.T("Reports");
    Message.Body = Message.Subject + ": " + Context.T(Report.Period <= rpMonthly ? PeriodNames[Report.Period] : "");
    Message.Recipients = Report.Target;
    Message.Attachments.emplace_back(std::string("Kovalix") + AutoReportExtension(Report.Format),
                                     AutoReportMimeType(Report.Format), Document);

    std::string ErrorText;
    // On the run's own thread, counted by the sender's hourly limit once the server took it; a run
    // cancelled at exit closes its connection instead of waiting for a silent server.
    if (!EmailSender().Send(Context.MailServer, Message, ErrorText, Context.Cancelled))
        throw EAutoReportException(ErrorText);
}

}  // namespace kovalix

// The e-mail delivery of a scheduled report, apart from the rest of the unit: it speaks the e-mail
// sender's terms only (its settings record is its own).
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

    TEmailSettings Server;
    Server.SmtpAuto = Context.MailServer.SmtpAuto;
    Server.Host = Context.MailServer.Host;
    Server.Port = Context.MailServer.Port;
    Server.Conn = Context.MailServer.Conn;
    Server.User = Context.MailServer.User;
    Server.Password = Context.MailServer.Password;

    std::string ErrorText;
    // On the run's own thread: the sender's hourly limit counts this attempt like any other.
    if (!EmailSender().Send(Server, Message, ErrorText)) throw EAutoReportException(ErrorText);
}

}  // namespace kovalix

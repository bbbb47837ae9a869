#include "core/services/email_smtp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/net/net_failure_text.h"
#include "core/secrets.h"
#include "platform/crypto.h"
#include "platform/tls.h"

namespace kovalix {

namespace {

// A failure of the session: Message already says what failed and with which reply.
class ESmtpError : public Exception {
public:
    using Exception::Exception;
};

constexpr std::size_t MaxLineBytes = 4096;  // a reply line longer than this ends the session
constexpr int MaxReplyLines = 200;

bool NeedsEncoding(std::string_view Text) {
    for (const char C : Text)
        if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) >= 0x7F) return true;
    return Text.find("=?") != std::string_view::npos;
}

// Base64 of Data in lines of 76 characters, each ending in CRLF.
std::string Base64Lines(std::string_view Data) {
    const std::string Text = Base64Encode(Data);
    std::string Result;
    Result.reserve(Text.size() + Text.size() / 76 * 2 + 2);
    for (std::size_t I = 0; I < Text.size(); I += 76) Result.append(Text, I, 76).append("\r\n");
    return Result;
}

// A quoted-string for a display name or a parameter value of plain ASCII.
std::string Quoted(std::string_view Text) {
    std::string Result = "\"";
    for (const char C : Text) {
        if (C == '"' || C == '\\') Result += '\\';
        Result += C;
    }
    return Result + '"';
}

// The parameter of a file name: quoted when it is plain ASCII, else in the extended form
// (name*=UTF-8''percent-encoded).
std::string FileNameParameter(const char* Name, std::string_view FileName) {
    if (!NeedsEncoding(FileName)) return std::string(Name) + "=" + Quoted(FileName);
    std::string Result = std::string(Name) + "*=UTF-8''";
    for (const char C : FileName) {
        const unsigned char B = static_cast<unsigned char>(C);
        if (std::isalnum(B) || C == '.' || C == '-' || C == '_') {
            Result += C;
        } else {
            char Hex[4];
            std::snprintf(Hex, sizeof Hex, "%%%02X", B);
            Result += Hex;
        }
    }
    return Result;
}

// A media type as a header value: only the characters a type may hold, else the neutral type.
std::string SafeContentType(std::string_view Type) {
    bool Slash = false;
    for (const char C : Type) {
        if (C == '/') Slash = true;
        if (!(std::isalnum(static_cast<unsigned char>(C)) ||
              std::string_view("/.+-_").find(C) != std::string_view::npos))
            return "application/octet-stream";
    }
    return Slash ? std::string(Type) : "application/octet-stream";
}

std::string DateHeader(TDateTime DateUtc) {
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateParts D = DecodeDate(DateUtc);
    const TTimeParts T = DecodeTime(DateUtc);
    char Text[64];
    std::snprintf(Text, sizeof Text, "%s, %d %s %04d %02d:%02d:%02d +0000", Days[DayOfWeek(DateUtc) - 1], D.Day,
                  Months[D.Month - 1], D.Year, T.Hour, T.Minute, T.Second);
    return Text;
}

std::string RandomHex(std::size_t Bytes) {
    const std::string Random = RandomBytes(Bytes);
    std::string Hex;
    for (const char C : Random) {
        char Pair[3];
        std::snprintf(Pair, sizeof Pair, "%02x", static_cast<unsigned char>(C));
        Hex += Pair;
    }
    return Hex;
}

TDateTime UtcNow() {
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return 25569.0 + static_cast<double>(Ms) / MSecsPerDay;  // 25569: 1970-01-01
}

// One SMTP session over a TLS stream: reads replies, sends commands, remembers the last reply.
class TSmtpSession {
public:
    explicit TSmtpSession(TTlsStream& Stream) : FStream(Stream) {}

    const std::string& LastReply() const { return FLastReply; }

    // Reads one reply (all its lines); returns its code. The lines are kept (ReplyLines).
    int ReadReply() {
        FLines.clear();
        FLastReply.clear();
        for (int Count = 0;; ++Count) {
            if (Count >= MaxReplyLines) throw ESmtpError("The server's reply is too long");
            const std::string Line = ReadLine();
            if (Line.size() < 3 || !std::isdigit(static_cast<unsigned char>(Line[0])) ||
                !std::isdigit(static_cast<unsigned char>(Line[1])) ||
                !std::isdigit(static_cast<unsigned char>(Line[2])))
                throw ESmtpError("The server's reply is no SMTP reply: " + Line);
            if (!FLastReply.empty()) FLastReply += ' ';
            FLastReply += Line;
            FLines.push_back(Line.size() > 4 ? Line.substr(4) : std::string());
            if (Line.size() == 3 || Line[3] != '-') return std::stoi(Line.substr(0, 3));
        }
    }

    // Sends a command line and reads the reply; a code outside [Low, High] fails with What and the reply.
    int Command(const std::string& Line, int Low, int High, const char* What) {
        FStream.Write(Line + "\r\n");
        return Expect(Low, High, What);
    }

    int Expect(int Low, int High, const char* What) {
        const int Code = ReadReply();
        if (Code < Low || Code > High) throw ESmtpError(std::string(What) + ": " + FLastReply);
        return Code;
    }

    const std::vector<std::string>& ReplyLines() const { return FLines; }
    bool HasBufferedBytes() const { return !FBuffer.empty(); }

private:
    std::string ReadLine() {
        for (;;) {
            const std::size_t End = FBuffer.find('\n');
            if (End != std::string::npos) {
                std::string Line = FBuffer.substr(0, End);
                FBuffer.erase(0, End + 1);
                if (!Line.empty() && Line.back() == '\r') Line.pop_back();
                return Line;
            }
            if (FBuffer.size() > MaxLineBytes) throw ESmtpError("The server's reply line is too long");
            char Chunk[4096];
            const std::size_t Got = FStream.Read(Chunk, sizeof Chunk);
            if (Got == 0)
                throw ESmtpError(FLastReply.empty() ? "The server closed the connection"
                                                    : "The server closed the connection after: " + FLastReply);
            FBuffer.append(Chunk, Got);
        }
    }

    TTlsStream& FStream;
    std::string FBuffer;
    std::string FLastReply;
    std::vector<std::string> FLines;
};

// The extensions of an EHLO reply: keyword (upper case) and the rest of the line.
bool Offers(const std::vector<std::string>& Lines, std::string_view Keyword, std::string* Parameters = nullptr) {
    for (std::size_t I = 1; I < Lines.size(); ++I) {  // the first line greets
        std::string Upper = Lines[I];
        for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        if (Upper.compare(0, Keyword.size(), Keyword) != 0) continue;
        if (Upper.size() > Keyword.size() && Upper[Keyword.size()] != ' ' && Upper[Keyword.size()] != '=') continue;
        if (Parameters) *Parameters = " " + Upper.substr(Keyword.size()) + " ";
        return true;
    }
    return false;
}

// An address for a command line: no angle brackets, blanks or line breaks can end the command early.
std::string CheckedAddress(const std::string& Address) {
    if (Address.empty()) throw ESmtpError("No recipient address");
    for (const char C : Address)
        if (static_cast<unsigned char>(C) <= ' ' || C == '<' || C == '>')
            throw ESmtpError("Not a valid e-mail address: " + Address);
    return Address;
}

}  // namespace

std::string EncodeHeaderText(std::string_view Text) {
    if (!NeedsEncoding(Text)) return std::string(Text);
    // Words of at most 45 bytes (60 characters of base64), split between UTF-8 characters, folded with
    // CRLF SP so no header line grows past the limit.
    std::string Result;
    while (!Text.empty()) {
        std::size_t Size = std::min<std::size_t>(Text.size(), 45);
        while (Size < Text.size() && Size > 0 && (static_cast<unsigned char>(Text[Size]) & 0xC0) == 0x80) --Size;
        if (Size == 0) Size = std::min<std::size_t>(Text.size(), 45);
        if (!Result.empty()) Result += "\r\n ";
        Result += "=?UTF-8?B?" + Base64Encode(Text.substr(0, Size)) + "?=";
        Text.remove_prefix(Size);
    }
    return Result;
}

std::string DotStuff(std::string_view Mime) {
    std::string Result;
    Result.reserve(Mime.size() + Mime.size() / 64 + 8);
    bool LineStart = true;
    for (std::size_t I = 0; I < Mime.size(); ++I) {
        const char C = Mime[I];
        if (LineStart && C == '.') Result += '.';
        // A bare CR or LF becomes CRLF: SMTP knows no other line end.
        if (C == '\r') {
            Result += "\r\n";
            if (I + 1 < Mime.size() && Mime[I + 1] == '\n') ++I;
            LineStart = true;
        } else if (C == '\n') {
            Result += "\r\n";
            LineStart = true;
        } else {
            Result += C;
            LineStart = false;
        }
    }
    if (!LineStart) Result += "\r\n";
    return Result + ".\r\n";
}

uint16_t SmtpPort(const TEmailSettings& Settings) {
    static constexpr uint16_t DefaultPorts[] = {25, 587, 465};
    if (Settings.Port > 0 && Settings.Port <= 65535) return static_cast<uint16_t>(Settings.Port);
    return Settings.Conn <= 2 ? DefaultPorts[Settings.Conn] : 25;
}

std::string SmtpSenderAddress(const TEmailSettings& Settings, const TEmailMessage& Message) {
    if (!Settings.User.empty()) return Settings.User;
    const std::vector<std::string> Recipients = SplitRecipients(Message.Recipients);
    return Recipients.empty() ? std::string() : Recipients.front();
}

std::string BuildMimeMessage(const TEmailMessage& Message, const std::string& FromAddress, TDateTime DateUtc) {
    const std::vector<std::string> Recipients = SplitRecipients(Message.Recipients);
    std::string To;
    for (const std::string& R : Recipients) To += (To.empty() ? "" : ", ") + R;
    const std::size_t At = FromAddress.rfind('@');
    const std::string Domain = At == std::string::npos ? "kovalix.invalid" : FromAddress.substr(At + 1);
    const std::string Name =
        NeedsEncoding(Message.SenderName) ? EncodeHeaderText(Message.SenderName) : Quoted(Message.SenderName);

    std::string Mime;
    Mime += "From: " + (Message.SenderName.empty() ? "" : Name + " ") + "<" + FromAddress + ">\r\n";
    Mime += "To: " + To + "\r\n";
    Mime += "Subject: " + EncodeHeaderText(Message.Subject) + "\r\n";
    Mime += "Date: " + DateHeader(DateUtc) + "\r\n";
    Mime += "Message-ID: <" + RandomHex(16) + "@" + Domain + ">\r\n";
    Mime += "MIME-Version: 1.0\r\n";

    const TEmailAttachment* Single = SingleTextAttachment(Message);
    const std::string BodyType = Single ? SafeContentType(Single->ContentType) : "text/plain";
    const std::string_view Body = Single ? std::string_view(Single->Data) : std::string_view(Message.Body);
    const std::string TextPart = "Content-Type: " + BodyType + "; charset=UTF-8\r\n" +
                                 "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(Body);
    bool AnyFile = false;
    if (!Single)
        for (const TEmailAttachment& A : Message.Attachments) AnyFile = AnyFile || !A.Data.empty();
    if (!AnyFile) return Mime + TextPart;

    const std::string Boundary = "=_kovalix_" + RandomHex(12);
    Mime += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\r\n\r\n";
    Mime += "This is a multi-part message in MIME format.\r\n";
    Mime += "--" + Boundary + "\r\n" + TextPart;
    for (const TEmailAttachment& A : Message.Attachments) {
        if (A.Data.empty()) continue;
        Mime += "--" + Boundary + "\r\n";
        Mime +=
            "Content-Type: " + SafeContentType(A.ContentType) + "; " + FileNameParameter("name", A.FileName) + "\r\n";
        Mime += "Content-Transfer-Encoding: base64\r\n";
        Mime += "Content-Disposition: attachment; " + FileNameParameter("filename", A.FileName) + "\r\n\r\n";
        Mime += Base64Lines(A.Data);
    }
    return Mime + "--" + Boundary + "--\r\n";
}

bool TSmtpEmailSender::Send(const TEmailSettings& Settings, const TEmailMessage& Message, std::string& ErrorText) {
    ErrorText.clear();
    std::unique_ptr<TTlsStream> Stream;
    std::unique_ptr<TSmtpSession> Session;
    bool Listening = false;  // the server may still take a QUIT
    const uint16_t Port = SmtpPort(Settings);
    try {
        if (Settings.Host.empty()) throw ESmtpError("No SMTP server is set");
        const std::string From = CheckedAddress(SmtpSenderAddress(Settings, Message));
        const std::vector<std::string> Recipients = SplitRecipients(Message.Recipients);
        if (Recipients.empty()) throw ESmtpError("No recipient address");
        for (const std::string& R : Recipients) CheckedAddress(R);

        Stream = TTlsStream::Create();
        Stream->CaFile = CaFile;
        Stream->ConnectTimeoutMs = ConnectTimeoutMs;
        Stream->IoTimeoutMs = IoTimeoutMs;
        Stream->Cancelled = Cancelled;
        Stream->Connect(Settings.Host, Port);
        if (Settings.Conn == 2) Stream->StartTls();
        Session = std::make_unique<TSmtpSession>(*Stream);
        Listening = true;
        Session->Expect(220, 220, "The server did not greet");
        const std::string Ehlo = "EHLO [127.0.0.1]";
        Session->Command(Ehlo, 250, 250, "The server refused EHLO");
        if (Settings.Conn == 1) {
            // Never on in plain text: a server that does not offer STARTTLS (or refuses it) ends the send.
            if (!Offers(Session->ReplyLines(), "STARTTLS"))
                throw ESmtpError("The server does not offer STARTTLS: " + Session->LastReply());
            Session->Command("STARTTLS", 220, 220, "The server refused STARTTLS");
            // Bytes after the 220 came in plain text and could have been put there by anyone on the way.
            if (Session->HasBufferedBytes()) throw ESmtpError("The server sent data before the TLS handshake");
            Listening = false;  // a failed handshake leaves no channel to say QUIT on
            Stream->StartTls();
            Session = std::make_unique<TSmtpSession>(*Stream);
            Listening = true;
            Session->Command(Ehlo, 250, 250, "The server refused EHLO");
        }
        if (!Settings.User.empty() && !Settings.Password.empty()) {
            std::string Mechanisms;
            Offers(Session->ReplyLines(), "AUTH", &Mechanisms);
            if (Mechanisms.find(" PLAIN ") != std::string::npos) {
                Session->Command(
                    "AUTH PLAIN " + Base64Encode(std::string(1, '\0') + Settings.User + '\0' + Settings.Password), 235,
                    235, "The server refused the user name or password");
            } else if (Mechanisms.find(" LOGIN ") != std::string::npos) {
                Session->Command("AUTH LOGIN", 334, 334, "The server refused AUTH LOGIN");
                Session->Command(Base64Encode(Settings.User), 334, 334, "The server refused the user name");
                Session->Command(Base64Encode(Settings.Password), 235, 235,
                                 "The server refused the user name or password");
            } else {
                throw ESmtpError("The server offers no supported authentication (PLAIN, LOGIN): " +
                                 Session->LastReply());
            }
        }
        Session->Command("MAIL FROM:<" + From + ">", 250, 250, "The server refused the sender");
        for (const std::string& R : Recipients)
            Session->Command("RCPT TO:<" + R + ">", 250, 251, "The server refused the recipient");
        Session->Command("DATA", 354, 354, "The server refused DATA");
        Stream->Write(DotStuff(BuildMimeMessage(Message, From, UtcNow())));
        Session->Expect(250, 250, "The server refused the message");
    } catch (const ETlsError& E) {
        // What the network did, in the user's words; the TLS layer's own failures as they are.
        ErrorText = E.Failure().Kind != TNetFailureKind::None ? NetFailureText(E.Failure(), {Settings.Host, Port})
                                                              : E.Message();
    } catch (const std::exception& E) {
        ErrorText = E.what();
    }
    if (Listening && Stream && !(Cancelled && Cancelled())) {
        // QUIT in every case but a cancelled send; the answer is waited for briefly and does not change
        // the result.
        try {
            Stream->IoTimeoutMs = std::min<uint32_t>(IoTimeoutMs, 2000);
            Session->Command("QUIT", 200, 599, "QUIT");
        } catch (const std::exception&) {}
    }
    if (Stream) Stream->Close();
    return ErrorText.empty();
}

}  // namespace kovalix

// The e-mail front end (hourly limit, transport choice, background sends) and the message texts both
// transports build, without a network.
#include "core/services/email.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "core/secrets.h"
#include "core/services/email_http.h"
#include "core/services/email_smtp.h"

namespace kovalix {
namespace {

class TSetClock : public TClock {
public:
    TDateTime Moment = 0;
    TDateTime Now() const override { return Moment; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(Moment * MSecsPerDay); }
};

// Counts its sends; fails while Failing is above 0 (each failure takes one off).
class TCountingTransport : public TCustomEmailSender {
public:
    TCountingTransport(std::atomic<int>& Calls, std::atomic<int>* Failing = nullptr)
        : FCalls(Calls), FFailing(Failing) {}
    bool Send(const TEmailSettings&, const TEmailMessage&, std::string& ErrorText) override {
        ++FCalls;
        if (FFailing && FFailing->fetch_sub(1) > 0) {
            ErrorText = "421 server down";
            return false;
        }
        return true;
    }

private:
    std::atomic<int>& FCalls;
    std::atomic<int>* FFailing;
};

class EmailSenderTest : public testing::Test {
protected:
    void SetUp() override {
        SetClock(&Clock);
        Sender.SetTransportFactory(
            [this](const TEmailSettings&) { return std::make_unique<TCountingTransport>(Calls, &Failing); });
    }
    void TearDown() override { SetClock(nullptr); }

    bool SendAt(TDateTime Moment, std::string& Error) {
        Clock.Moment = Moment;
        TEmailMessage Message;
        Message.Recipients = "a@example.org";
        return Sender.Send(TEmailSettings(), Message, Error);
    }

    TSetClock Clock;
    TEmailSender Sender;
    std::atomic<int> Calls{0};
    std::atomic<int> Failing{0};
};

TEST_F(EmailSenderTest, TheHourlyLimitCountsPerDateAndHourNotPerHourOfDay) {
    std::string Error;
    // A daily report at 10:xx for thirteen days: a new date is a new hour.
    for (int Day = 0; Day < 13; ++Day)
        EXPECT_TRUE(SendAt(EncodeDate(2026, 3, 1) + Day + EncodeTime(10, Day, 0, 0), Error)) << "day " << Day << Error;
    EXPECT_EQ(Calls.load(), 13);

    // Thirteen sends within 10:00-10:59 of one day: the thirteenth is refused without reaching a transport.
    Calls = 0;
    const TDateTime Day = EncodeDate(2026, 4, 1);
    for (int I = 0; I < 12; ++I) EXPECT_TRUE(SendAt(Day + EncodeTime(10, I * 5, 0, 0), Error)) << I;
    EXPECT_FALSE(SendAt(Day + EncodeTime(10, 59, 59, 0), Error));
    EXPECT_EQ(Error, "Too many emails sent per hour (12 max)");
    EXPECT_EQ(Calls.load(), 12);
    // The next clock hour starts counting again.
    EXPECT_TRUE(SendAt(Day + EncodeTime(11, 0, 0, 0), Error)) << Error;

    // 0 means no limit.
    Sender.HourlyLimit = 0;
    for (int I = 0; I < 20; ++I) EXPECT_TRUE(SendAt(Day + EncodeTime(12, 0, I, 0), Error));
}

// A server that is down must not use up the hour: the notifications that follow still get their places.
TEST_F(EmailSenderTest, OnlyMessagesAServerAcceptedCountAgainstTheHourlyLimit) {
    const TDateTime Hour = EncodeDate(2026, 4, 1) + EncodeTime(10, 0, 0, 0);
    std::string Error;
    Failing = 20;
    for (int I = 0; I < 20; ++I) EXPECT_FALSE(SendAt(Hour + EncodeTime(0, I, 0, 0), Error)) << I;
    EXPECT_EQ(Error, "421 server down");
    for (int I = 0; I < 12; ++I) EXPECT_TRUE(SendAt(Hour + EncodeTime(0, 20 + I, 0, 0), Error)) << I << " " << Error;
    EXPECT_FALSE(SendAt(Hour + EncodeTime(0, 59, 0, 0), Error));
    EXPECT_EQ(Error, "Too many emails sent per hour (12 max)");
    EXPECT_EQ(Calls.load(), 32) << "the thirteenth accepted one never reached the transport";
}

TEST_F(EmailSenderTest, AnEmptySenderNameBecomesTheProgramsName) {
    std::string Seen;
    Sender.SetTransportFactory([&](const TEmailSettings&) {
        struct TSpy : TCustomEmailSender {
            std::string& Seen;
            explicit TSpy(std::string& Seen) : Seen(Seen) {}
            bool Send(const TEmailSettings&, const TEmailMessage& Message, std::string&) override {
                Seen = Message.SenderName;
                return true;
            }
        };
        return std::make_unique<TSpy>(Seen);
    });
    TEmailMessage Message;
    std::string Error;
    ASSERT_TRUE(Sender.Send(TEmailSettings(), Message, Error));
    EXPECT_EQ(Seen, "Kovalix");
    Message.SenderName = "Office";
    ASSERT_TRUE(Sender.Send(TEmailSettings(), Message, Error));
    EXPECT_EQ(Seen, "Office");
}

// The default factory, seen through what each transport says about settings it cannot use; settings
// that name no transport at all fail at once with a text that says so.
TEST(EmailTransportTest, TheSettingsPickTheTransportOrSayThatEmailIsNotSetUp) {
    TEmailSender Sender;
    TEmailMessage Message;
    Message.Recipients = "a@example.org";
    TEmailSettings Smtp, Service;
    Smtp.SmtpAuto = false;
    Service.SmtpAuto = true;
    const struct {
        const char* ServiceUrl;  // of the service's settings
        const TEmailSettings& Settings;
        const char* Error;
    } Cases[] = {
        {"", Smtp, "E-mail is not set up: no SMTP server is set"},
        {"", Service, "E-mail is not set up: the mail service has no address"},
        {"aHR0cDovLzEyNy4wLjAuMTo5L3NlbmQ=", Service, "The mail service's address is not https://"},
        {"not base64!", Service, "The mail service's address setting is not Base64"},
    };
    for (const auto& C : Cases) {
        Service.ServiceUrl = C.ServiceUrl;
        std::string Error;
        EXPECT_FALSE(Sender.Send(C.Settings, Message, Error));
        EXPECT_EQ(Error, C.Error);
    }
}

// At exit the sender closes the connections of its sends under way; a send asked for later fails at once.
TEST(EmailTransportTest, AStoppedSenderCancelsItsSendsAndStartsNoOther) {
    MainQueue().SetMainThread(std::this_thread::get_id());
    TEmailSender Sender;
    std::atomic<bool> Waiting{false}, Seen{false};
    struct TWaitingTransport : TCustomEmailSender {
        std::atomic<bool>& Waiting;
        std::atomic<bool>& Seen;
        TWaitingTransport(std::atomic<bool>& Waiting, std::atomic<bool>& Seen) : Waiting(Waiting), Seen(Seen) {}
        bool Send(const TEmailSettings&, const TEmailMessage&, std::string& ErrorText) override {
            Waiting = true;
            while (!(Cancelled && Cancelled())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Seen = true;
            ErrorText = "cancelled";
            return false;
        }
    };
    Sender.SetTransportFactory(
        [&](const TEmailSettings&) { return std::make_unique<TWaitingTransport>(Waiting, Seen); });
    Sender.SendInBackground(TEmailSettings(), std::make_unique<TEmailMessage>(), nullptr, 0);
    for (int I = 0; I < 5000 && !Waiting; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Waiting);
    Sender.Stop();
    EXPECT_TRUE(Seen) << "Stop returned before the send ended";
    TEmailMessage Message;
    std::string Error;
    EXPECT_FALSE(Sender.Send(TEmailSettings(), Message, Error));
    EXPECT_EQ(Error, "E-mail sending was cancelled");
}

TEST(EmailTransportTest, TheBackgroundSendOwnsItsMessageAndReportsOnTheMainThread) {
    MainQueue().SetMainThread(std::this_thread::get_id());
    std::atomic<int> Calls{0};
    TEmailSender Sender;
    Sender.SetTransportFactory([&](const TEmailSettings&) { return std::make_unique<TCountingTransport>(Calls); });
    bool Done = false;
    intptr_t Tag = 0;
    {
        auto Message = std::make_unique<TEmailMessage>();
        Message->Recipients = "a@example.org";
        Sender.SendInBackground(
            TEmailSettings(), std::move(Message),
            [&](bool Success, const std::string&, intptr_t T) {
                Done = Success;
                Tag = T;
            },
            42);
    }  // the caller's scope ends at once; the thread still has its message
    for (int I = 0; I < 500 && !Done; ++I) {
        MainQueue().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Done);
    EXPECT_EQ(Tag, 42);
    EXPECT_EQ(Calls.load(), 1);
}

TEST(EmailTextTest, RecipientsSplitAtCommasTrimmedAndWithoutEmptyParts) {
    const struct {
        const char* Text;
        std::vector<std::string> Addresses;
    } Cases[] = {
        {"a@x, b@y", {"a@x", "b@y"}}, {" a@x ,,\tb@y,\r\n", {"a@x", "b@y"}}, {"a@x", {"a@x"}}, {"", {}}, {" , ", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(SplitRecipients(C.Text), C.Addresses) << C.Text;
}

TEST(EmailTextTest, SmtpPortsAndSenderFollowTheSettings) {
    const struct {
        uint8_t Conn;
        int32_t Port;
        uint16_t Expected;
    } Ports[] = {{0, 0, 25}, {1, 0, 587}, {2, 0, 465}, {7, 0, 25}, {1, 2525, 2525}, {2, 70000, 465}};
    for (const auto& C : Ports) {
        TEmailSettings S;
        S.Conn = C.Conn;
        S.Port = C.Port;
        EXPECT_EQ(SmtpPort(S), C.Expected) << int(C.Conn) << " " << C.Port;
    }
    TEmailMessage Message;
    Message.Recipients = "a@x, b@y";
    TEmailSettings S;
    EXPECT_EQ(SmtpSenderAddress(S, Message), "a@x");
    S.User = "me@z";
    EXPECT_EQ(SmtpSenderAddress(S, Message), "me@z");
}

TEST(EmailTextTest, DotStuffingDoublesLeadingDotsAndEndsTheData) {
    const struct {
        const char* In;
        const char* Out;
    } Cases[] = {
        {"a\r\n", "a\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"x\r\n.hidden\r\n..two\r\n", "x\r\n..hidden\r\n...two\r\n.\r\n"},
        {"bare\nlf\rcr.", "bare\r\nlf\r\ncr.\r\n.\r\n"},
        {"no end", "no end\r\n.\r\n"},
    };
    for (const auto& C : Cases) EXPECT_EQ(DotStuff(C.In), C.Out) << C.In;
}

// Decodes the words of an encoded header text back to its bytes.
std::string DecodeWords(const std::string& Encoded, std::vector<std::string>& Words) {
    std::string Bytes;
    for (std::size_t From = Encoded.find("=?UTF-8?B?"); From != std::string::npos;
         From = Encoded.find("=?UTF-8?B?", From)) {
        const std::size_t To = Encoded.find("?=", From + 10);
        std::string Part;
        EXPECT_TRUE(Base64Decode(Encoded.substr(From + 10, To - From - 10), Part));
        Words.push_back(Part);
        Bytes += Part;
        From = To + 2;
    }
    return Bytes;
}

TEST(EmailTextTest, HeaderTextsOutsidePlainAsciiBecomeFoldedUtf8Words) {
    EXPECT_EQ(EncodeHeaderText("Daily report"), "Daily report");
    const std::string Cases[] = {
        "Trafic élevé",
        "Überschreitung der Grenze — 日本語のテキストが長く続くとき、単語は文字の途中で切れてはいけない 😀😀",
        "x\r\nBcc: someone@evil",  // a line break must not start a new header
        "=?UTF-8?B?AAAA?=",        // looks encoded: is encoded, so it reads back as written
    };
    for (const std::string& Text : Cases) {
        const std::string Encoded = EncodeHeaderText(Text);
        std::vector<std::string> Words;
        EXPECT_EQ(DecodeWords(Encoded, Words), Text);
        for (const std::string& W : Words) EXPECT_TRUE(IsValidUtf8(W)) << "a word splits a character";
        std::size_t LineStart = 0;
        for (std::size_t Break = Encoded.find("\r\n"); Break != std::string::npos;
             Break = Encoded.find("\r\n", Break + 2)) {
            EXPECT_EQ(Encoded[Break + 2], ' ') << "continuation lines start with a blank";
            EXPECT_LE(Break - LineStart, 76u);
            LineStart = Break + 2;
        }
        EXPECT_LE(Encoded.size() - LineStart, 76u);
    }
}

TEST(EmailTextTest, TheMailServiceRequestHasTheServicesLayout) {
    TEmailMessage Message;
    Message.SenderName = "Kovalix";
    Message.Recipients = "a@x,  b@y ,";
    Message.Subject = "Über";
    Message.Body = "line 1\nline 2";
    Message.Attachments.emplace_back("usage.csv", "text/csv", "a;b\r\n1;2\r\n");
    Message.Attachments.emplace_back("empty.txt", "text/plain", "");
    EXPECT_EQ(BuildMailServiceJson(Message, "no-reply@example.org"),
              R"({"from":{"email":"no-reply@example.org","name":"Kovalix"},)"
              R"("personalizations":[{"to":[{"email":"a@x"},{"email":"b@y"}],"subject":"Über"}],)"
              R"("content":[{"type":"text/plain","value":"line 1\nline 2"}],)"
              R"("attachments":[{"content":"YTtiDQoxOzINCg==","filename":"usage.csv","type":"text/csv",)"
              R"("disposition":"attachment"}]})");
}

TEST(EmailTextTest, OneTextAttachmentBecomesTheBodyInBothTransports) {
    const struct {
        const char* Type;
        const char* Data;
        int Count;  // attachments of this kind
        bool Single;
    } Cases[] = {
        {"text/html", "<p>Report</p>", 1, true}, {"TEXT/PLAIN", "report", 1, true},
        {"text/csv", "a,b", 1, false},           {"text/html", "", 1, false},
        {"text/html", "<p>x</p>", 2, false},
    };
    for (const auto& C : Cases) {
        TEmailMessage Message;
        Message.Recipients = "a@x";
        Message.Body = "the body";
        for (int I = 0; I < C.Count; ++I) Message.Attachments.emplace_back("report", C.Type, C.Data);
        EXPECT_EQ(SingleTextAttachment(Message) != nullptr, C.Single) << C.Type << C.Count;

        const nlohmann::json Json = nlohmann::json::parse(BuildMailServiceJson(Message, "n@x"));
        EXPECT_EQ(Json["content"][0]["type"], C.Single ? C.Type : "text/plain") << C.Type;
        EXPECT_EQ(Json["content"][0]["value"], C.Single ? C.Data : "the body") << C.Type;
        EXPECT_EQ(Json.contains("attachments"), !C.Single) << C.Type;

        const std::string Mime = BuildMimeMessage(Message, "a@x", EncodeDate(2026, 1, 2));
        const bool Multipart = Mime.find("multipart/mixed") != std::string::npos;
        EXPECT_EQ(Multipart, !C.Single && C.Data[0] != '\0') << C.Type;
        if (C.Single) {
            EXPECT_NE(Mime.find("Content-Type: " + std::string(C.Type) + "; charset=UTF-8"), std::string::npos) << Mime;
        }
    }
}

TEST(EmailTextTest, TheMimeHeadersCarryNameAddressDateAndId) {
    TEmailMessage Message;
    Message.SenderName = "Net \"Home\"";
    Message.Recipients = "a@x.org, b@y.org";
    Message.Subject = "Plain";
    const std::string Mime = BuildMimeMessage(Message, "a@x.org", EncodeDate(2026, 3, 1) + EncodeTime(9, 5, 7, 0));
    EXPECT_NE(Mime.find("From: \"Net \\\"Home\\\"\" <a@x.org>\r\n"), std::string::npos) << Mime;
    EXPECT_NE(Mime.find("To: a@x.org, b@y.org\r\n"), std::string::npos);
    EXPECT_NE(Mime.find("Subject: Plain\r\n"), std::string::npos);
    EXPECT_NE(Mime.find("Date: Sun, 1 Mar 2026 09:05:07 +0000\r\n"), std::string::npos);
    EXPECT_NE(Mime.find("@x.org>\r\nMIME-Version: 1.0\r\n"), std::string::npos) << "Message-ID in the sender's domain";
}

}  // namespace
}  // namespace kovalix

#pragma once

// A recording e-mail transport for the scheduled-report tests, in the sender's own unit of tests: its
// settings record is the sender's, which the tests that include the settings cannot see beside theirs.
#include <mutex>
#include <string>
#include <vector>

namespace kovalix::test {

struct TSentMail {
    std::string Subject, Body, Recipients;
    struct TAttachment {
        std::string FileName, ContentType, Data;
    };
    std::vector<TAttachment> Attachments;
};

// Keeps every message; fails the first FailCount sends with "server said no".
struct TMailLog {
    std::mutex Lock;
    std::vector<TSentMail> Messages;
    int FailCount = 0;

    std::vector<TSentMail> Taken() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Messages;
    }
};

// Puts the recording transport into the program's e-mail sender, without an hourly limit; Remove
// takes it out and restores the limit.
void InstallRecordingTransport(TMailLog& Log);
void RemoveRecordingTransport();

}  // namespace kovalix::test

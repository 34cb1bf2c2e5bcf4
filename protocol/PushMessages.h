#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"
#include "protocol/StandardResponse.h"

// The service's offer of one file on a pending connection (command 2009).
struct CPendingFileIntentRequest {
    std::wstring m_wstrName; // the name shown to the device
    std::uint64_t m_llSize = 0;
};

// The service's offer of one task: its file count, their total size, whether it holds a folder
// (command 2012).
struct CPendingTaskIntentRequest {
    int m_nCount = 0;
    std::uint64_t m_llSize = 0;
    bool m_bHasFolder = false;
};

// The device's answer to a file offer (command 3001); the offset is read and not acted upon.
struct CPendingIntentResponse {
    std::uint64_t m_llLastReceivedByte = 0;
};

// Element writers: each adds its record's element below Root.
void CreateNodeData(CXMLCreator& creator, const CPendingFileIntentRequest& record);
void CreateNodeData(CXMLCreator& creator, const CPendingTaskIntentRequest& record);

// The answer to a file offer: PendingIntentResp lrb (default 0) and the StandardResponse code
// (default 0, the file is accepted). False (one log line) leaves both records untouched.
bool ParseRecord(const std::vector<char>& body, CPendingIntentResponse& out, StandardResponse& status,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);

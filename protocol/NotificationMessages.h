#pragma once
#include <string>
#include <vector>

#include "protocol/KRXMLWorker.h"

// Records of the notifications a user-facing program would receive; the service writes and
// reads them nowhere, and never sends the notification commands.

struct CStateInfo {
    int m_nState = 0;
};

// Files received from a device.
struct CNewFromDeviceInfo {
    int m_nNumber = 0;
    std::wstring m_wstrName;
    std::wstring m_wstrPath;
};

// A text message by id with its parameters.
struct CStringMsgInfo {
    std::wstring m_wstrId;
    std::vector<std::wstring> m_vecParams;
};

// A pending task that ended with failed files: their distinct status codes and the counts.
struct CPendingFailedFinish {
    std::vector<int> m_vecErrors;
    std::wstring m_wstrDeviceName;
    int m_nFilesCnt = 0;
    int m_nErrFilesCnt = 0;
};

// Element writers: each adds its record's element below Root; the vectors become one child
// per entry ("Param", "Error"), in vector order.
void CreateNodeData(CXMLCreator& creator, const CStateInfo& record);
void CreateNodeData(CXMLCreator& creator, const CNewFromDeviceInfo& record);
void CreateNodeData(CXMLCreator& creator, const CStringMsgInfo& record);
void CreateNodeData(CXMLCreator& creator, const CPendingFailedFinish& record);

// Readers: true when the body was read, and then every field is filled from its attribute or
// its default; false (one log line) leaves the record untouched. The children of the first
// element are appended to the record's vector, which is not emptied first.
bool ParseRecord(const std::vector<char>& body, CStateInfo& out, XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
bool ParseRecord(const std::vector<char>& body, CNewFromDeviceInfo& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
bool ParseRecord(const std::vector<char>& body, CStringMsgInfo& out, XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
bool ParseRecord(const std::vector<char>& body, CPendingFailedFinish& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);

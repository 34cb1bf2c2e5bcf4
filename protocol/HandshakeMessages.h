#pragma once
#include <string>
#include <vector>

#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"

class CSyncDate;
class CSyncDevice;
struct CDataServiceOptions;

// The application marker that opens every handshake, shared with the mobile application.
inline const std::string strApplicationMarker = "{6F1C2B9E-4A7D-4E21-9C3B-8D5A2F0E7B14}";
// The PIN read from an authorisation request without one; no drawn PIN (four digits) equals it.
inline const std::string strNoPinSentinel = "no_pin_was_sent_by_the_device0";
// Longest device name taken from an authorisation request, in characters.
constexpr size_t nMaxDeviceNameLength = 4095;

struct HandShakeRequest {
    std::string m_strMarker;
    int m_ConnType = 1;
};

struct HandShakeResponse {
    int m_nVersionMajor = 0;
    int m_nVersionMinor = 0;
    std::string m_strServerId;
};

// Filled only by the pairing code; the message carries none of it.
struct AuthorizationResponse {
    int m_nNewFilesCount = 0;
};

struct AuthRequestInfo {
    std::string m_strPin;
};

struct DiscoveryResponse {
    std::string m_strServerId;
    std::wstring m_wstrServerName;
};

// One named text value a device keeps on the computer; both texts are UTF-8.
struct CRequestSaves {
    std::string m_strName;
    std::string m_strValue;
};

struct CDataServerPreferences {
    std::wstring m_wstrName;
    std::wstring m_wstrStorage;
    std::string m_strLang;
    int m_nStatus = 0;
};

// Element writers: each adds its record's element below Root.
void CreateNodeData(CXMLCreator& creator, const HandShakeRequest& record);
void CreateNodeData(CXMLCreator& creator, const HandShakeResponse& record);
void CreateNodeData(CResponseCreatorServer& creator, const AuthorizationResponse& record);
void CreateNodeData(CResponseCreatorServer& creator, const DiscoveryResponse& record);
void CreateNodeData(CResponseCreatorServer& creator, const CRequestSaves& record);
void CreateNodeData(CXMLCreator& creator, const CDataServerPreferences& record);
void CreateNodeData(CXMLCreator& creator, const CDataServiceOptions& record);

// Readers: true when the body was read, and then every field the message carries is filled
// from its attribute or its default; false (one log line) leaves the records untouched.
bool ParseRecord(const std::vector<char>& body, HandShakeRequest& out,
                 XMLSizeLimit limit = XMLSizeLimit::eNotAuthorised);
bool ParseRecord(const std::vector<char>& body, HandShakeResponse& out,
                 XMLSizeLimit limit = XMLSizeLimit::eNotAuthorised);
// The Device and AuthData elements of an authorisation request; fields of the device that the
// message does not carry keep their values.
bool ParseRecord(const std::vector<char>& body, CSyncDevice& device, AuthRequestInfo& auth,
                 XMLSizeLimit limit = XMLSizeLimit::eNotAuthorised);
// The SyncDate element's date, handed to CSyncDate::SetDate.
bool ParseRecord(const std::vector<char>& body, CSyncDate& out, XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
bool ParseRecord(const std::vector<char>& body, CRequestSaves& out, XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
bool ParseRecord(const std::vector<char>& body, CDataServerPreferences& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
// The Options element of a start/stop request; the port is set to 0.
bool ParseRecord(const std::vector<char>& body, CDataServiceOptions& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);

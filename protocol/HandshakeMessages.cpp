/*
 * Writes and reads the handshake, authorization, discovery, save, preferences and options
 * messages. Each writer puts the record's fields as attributes of one element below the root. Each
 * reader parses the body with CXMLParser and fills every field from its attribute under Root, or
 * from a default when the attribute is absent. A reader returns false only when the parser fails,
 * and then leaves its output untouched.
 */
#include "protocol/HandshakeMessages.h"

#include "media/devices/OptionRecords.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"
#include "media/devices/SyncDevice.h"

namespace pt = boost::property_tree;

void CreateNodeData(CXMLCreator& creator, const HandShakeRequest& record)
{
    pt::ptree& root = creator.GetRootNode();
    // Unlike the AppendChild writers below, the element is named in each attribute path from the
    // root.
    CKRXMLWorker::PutText(root, "HandShakeRequest.<xmlattr>.marker", record.m_strMarker);
    // The connection type is written as an int under the name syncthread.
    CKRXMLWorker::PutInt(root, "HandShakeRequest.<xmlattr>.syncthread", record.m_ConnType);
}

void CreateNodeData(CXMLCreator& creator, const HandShakeResponse& record)
{
    pt::ptree& root = creator.GetRootNode();
    CKRXMLWorker::PutInt(root, "HandShakeResponse.<xmlattr>.versionmajor", record.m_nVersionMajor);
    CKRXMLWorker::PutInt(root, "HandShakeResponse.<xmlattr>.versionminor", record.m_nVersionMinor);
    CKRXMLWorker::PutText(root, "HandShakeResponse.<xmlattr>.serverid", record.m_strServerId);
}

void CreateNodeData(CResponseCreatorServer& creator, const AuthorizationResponse&)
{
    // The record has no fields; only the empty element is written.
    AppendChild(creator.GetRootNode(), "AuthorizationResponse");
}

void CreateNodeData(CResponseCreatorServer& creator, const DiscoveryResponse& record)
{
    pt::ptree& root = creator.GetRootNode();
    CKRXMLWorker::PutText(root, "DiscoveryResponse.<xmlattr>.serverid", record.m_strServerId);
    CKRXMLWorker::PutWText(root, "DiscoveryResponse.<xmlattr>.servername", record.m_wstrServerName);
}

void CreateNodeData(CResponseCreatorServer& creator, const CRequestSaves& record)
{
    pt::ptree& save = AppendChild(creator.GetRootNode(), "Save");
    CKRXMLWorker::PutText(save, "<xmlattr>.name", record.m_strName);
    CKRXMLWorker::PutText(save, "<xmlattr>.value", record.m_strValue);
}

void CreateNodeData(CXMLCreator& creator, const CDataServerPreferences& record)
{
    pt::ptree& preferences = AppendChild(creator.GetRootNode(), "Preferences");
    CKRXMLWorker::PutWText(preferences, "<xmlattr>.name", record.m_wstrName);
    CKRXMLWorker::PutWText(preferences, "<xmlattr>.storage", record.m_wstrStorage);
    CKRXMLWorker::PutInt(preferences, "<xmlattr>.status", record.m_nStatus);
    CKRXMLWorker::PutText(preferences, "<xmlattr>.lang", record.m_strLang);
}

void CreateNodeData(CXMLCreator& creator, const CDataServiceOptions& record)
{
    pt::ptree& options = AppendChild(creator.GetRootNode(), "Options");
    CKRXMLWorker::PutInt(options, "<xmlattr>.enable", record.m_bEnable ? 1 : 0);
}

bool ParseRecord(const std::vector<char>& body, HandShakeRequest& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    out.m_strMarker = CKRXMLWorker::GetText(parser.m_Tree, "Root.HandShakeRequest.<xmlattr>.marker", strUnknownMarker);
    out.m_ConnType = CKRXMLWorker::GetInt(parser.m_Tree, "Root.HandShakeRequest.<xmlattr>.syncthread", 1);
    return true;
}

bool ParseRecord(const std::vector<char>& body, HandShakeResponse& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    out.m_nVersionMajor = CKRXMLWorker::GetInt(parser.m_Tree, "Root.HandShakeResponse.<xmlattr>.versionmajor", 0);
    out.m_nVersionMinor = CKRXMLWorker::GetInt(parser.m_Tree, "Root.HandShakeResponse.<xmlattr>.versionminor", 0);
    out.m_strServerId = CKRXMLWorker::GetText(parser.m_Tree, "Root.HandShakeResponse.<xmlattr>.serverid", "");
    return true;
}

bool ParseRecord(const std::vector<char>& body, CSyncDevice& device, AuthRequestInfo& auth, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    std::wstring name = CKRXMLWorker::GetWText(tree, "Root.Device.<xmlattr>.name", wstrUnknownDevice);
    // Names longer than nMaxDeviceNameLength wide characters are cut to that length, so a name one
    // character too long loses its last character.
    if (name.size() > nMaxDeviceNameLength)
        name.resize(nMaxDeviceNameLength);
    device.m_wstrName = name;
    device.m_strMac = CKRXMLWorker::GetText(tree, "Root.Device.<xmlattr>.mac", strUnknownMac);
    // Absent, the display reads as height 500 and width 300. SetDeviceDisplay takes width first,
    // though height is read first.
    const int height = CKRXMLWorker::GetInt(tree, "Root.Device.<xmlattr>.displheight", 500);
    const int width = CKRXMLWorker::GetInt(tree, "Root.Device.<xmlattr>.displwidth", 300);
    device.SetDeviceDisplay(width, height);
    // Type, OS and priority are read as ints, default 1, and cast to their enums as read.
    device.m_DeviceType = static_cast<DeviceType>(CKRXMLWorker::GetInt(tree, "Root.Device.<xmlattr>.type", 1));
    device.m_DeviceOS = static_cast<DeviceOS>(CKRXMLWorker::GetInt(tree, "Root.Device.<xmlattr>.os", 1));
    device.m_SyncPriority =
        static_cast<SyncPriority>(CKRXMLWorker::GetInt(tree, "Root.Device.<xmlattr>.priority", 1));
    // An absent pin reads as strNoPinSentinel rather than empty text.
    auth.m_strPin = CKRXMLWorker::GetText(tree, "Root.AuthData.<xmlattr>.pin", strNoPinSentinel);
    return true;
}

bool ParseRecord(const std::vector<char>& body, CSyncDate& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // The date text goes to SetDate as read; strUnknownDate when absent.
    out.SetDate(CKRXMLWorker::GetText(parser.m_Tree, "Root.SyncDate.<xmlattr>.date", strUnknownDate));
    return true;
}

bool ParseRecord(const std::vector<char>& body, CRequestSaves& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // Absent name and value read as empty text.
    out.m_strName = CKRXMLWorker::GetText(parser.m_Tree, "Root.Save.<xmlattr>.name", "");
    out.m_strValue = CKRXMLWorker::GetText(parser.m_Tree, "Root.Save.<xmlattr>.value", "");
    return true;
}

bool ParseRecord(const std::vector<char>& body, CDataServerPreferences& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    out.m_wstrName = CKRXMLWorker::GetWText(tree, "Root.Preferences.<xmlattr>.name", L"");
    out.m_wstrStorage = CKRXMLWorker::GetWText(tree, "Root.Preferences.<xmlattr>.storage", L"");
    out.m_nStatus = CKRXMLWorker::GetInt(tree, "Root.Preferences.<xmlattr>.status", 0);
    // An absent language reads as "en".
    out.m_strLang = CKRXMLWorker::GetText(tree, "Root.Preferences.<xmlattr>.lang", "en");
    return true;
}

bool ParseRecord(const std::vector<char>& body, CDataServiceOptions& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // An absent enable reads as false. The port is set to 0 and is not read from the message.
    out.m_bEnable = CKRXMLWorker::GetBool(parser.m_Tree, "Root.Options.<xmlattr>.enable", false);
    out.m_nPort = 0;
    return true;
}

/*
 * Writes and reads the four notification records. Each CreateNodeData appends one element under
 * the creator's Root, with the record's fields as attributes and any list as repeated children.
 * Each ParseRecord parses a body under the given limit and reads the same paths back. A failed
 * parse returns false and leaves out untouched; on success, any absent or unreadable value becomes
 * 0 or an empty text.
 */
#include "protocol/NotificationMessages.h"

namespace pt = boost::property_tree;

void CreateNodeData(CXMLCreator& creator, const CStateInfo& record)
{
    // AppendChild is used rather than a path put, so two records in one message give two elements.
    pt::ptree& state = AppendChild(creator.GetRootNode(), "StateInfo");
    CKRXMLWorker::PutInt(state, "<xmlattr>.state", record.m_nState);
}

void CreateNodeData(CXMLCreator& creator, const CNewFromDeviceInfo& record)
{
    pt::ptree& info = AppendChild(creator.GetRootNode(), "NewFromDeviceInfo");
    CKRXMLWorker::PutInt(info, "<xmlattr>.number", record.m_nNumber);
    CKRXMLWorker::PutWText(info, "<xmlattr>.name", record.m_wstrName);
    CKRXMLWorker::PutWText(info, "<xmlattr>.path", record.m_wstrPath);
}

void CreateNodeData(CXMLCreator& creator, const CStringMsgInfo& record)
{
    pt::ptree& message = AppendChild(creator.GetRootNode(), "MsgInfo");
    CKRXMLWorker::PutWText(message, "<xmlattr>.id", record.m_wstrId);
    for (const std::wstring& parameter : record.m_vecParams)
        CKRXMLWorker::PutWText(AppendChild(message, "Param"), "<xmlattr>.value", parameter);
}

void CreateNodeData(CXMLCreator& creator, const CPendingFailedFinish& record)
{
    pt::ptree& finish = AppendChild(creator.GetRootNode(), "PendingFailedFinish");
    CKRXMLWorker::PutWText(finish, "<xmlattr>.deviceName", record.m_wstrDeviceName);
    CKRXMLWorker::PutInt(finish, "<xmlattr>.filesCnt", record.m_nFilesCnt);
    CKRXMLWorker::PutInt(finish, "<xmlattr>.errFilesCnt", record.m_nErrFilesCnt);
    for (const int code : record.m_vecErrors)
        CKRXMLWorker::PutInt(AppendChild(finish, "Error"), "<xmlattr>.errorCode", code);
}

bool ParseRecord(const std::vector<char>& body, CStateInfo& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // Only the first StateInfo under Root is read.
    out.m_nState = CKRXMLWorker::GetInt(parser.m_Tree, "Root.StateInfo.<xmlattr>.state", 0);
    return true;
}

bool ParseRecord(const std::vector<char>& body, CNewFromDeviceInfo& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    out.m_nNumber = CKRXMLWorker::GetInt(tree, "Root.NewFromDeviceInfo.<xmlattr>.number", 0);
    out.m_wstrName = CKRXMLWorker::GetWText(tree, "Root.NewFromDeviceInfo.<xmlattr>.name", L"");
    out.m_wstrPath = CKRXMLWorker::GetWText(tree, "Root.NewFromDeviceInfo.<xmlattr>.path", L"");
    return true;
}

bool ParseRecord(const std::vector<char>& body, CStringMsgInfo& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    out.m_wstrId = CKRXMLWorker::GetWText(parser.m_Tree, "Root.MsgInfo.<xmlattr>.id", L"");
    // Parameters are appended to whatever out already holds. A Param without a readable value adds
    // an empty text, so the count always matches the children: <MsgInfo id="x"><Param
    // value="a"/><Param/></MsgInfo> gives {"a", ""}.
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.MsgInfo", "Param", [&](const pt::ptree& parameter) {
        out.m_vecParams.push_back(CKRXMLWorker::GetWText(parameter, "<xmlattr>.value", L""));
    });
    return true;
}

bool ParseRecord(const std::vector<char>& body, CPendingFailedFinish& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    out.m_wstrDeviceName = CKRXMLWorker::GetWText(tree, "Root.PendingFailedFinish.<xmlattr>.deviceName", L"");
    out.m_nFilesCnt = CKRXMLWorker::GetInt(tree, "Root.PendingFailedFinish.<xmlattr>.filesCnt", 0);
    out.m_nErrFilesCnt = CKRXMLWorker::GetInt(tree, "Root.PendingFailedFinish.<xmlattr>.errFilesCnt", 0);
    CKRXMLWorker::ReadList(tree, "Root.PendingFailedFinish", "Error", [&](const pt::ptree& error) {
        // An Error without a readable code adds 0 rather than being skipped.
        out.m_vecErrors.push_back(CKRXMLWorker::GetInt(error, "<xmlattr>.errorCode", 0));
    });
    return true;
}

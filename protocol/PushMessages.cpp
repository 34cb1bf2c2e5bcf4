/*
 * Writes the two pending-connection offers as attributed elements under Root, and reads the
 * device's answer to a file offer from a body parsed within the given size limit.
 */
#include "protocol/PushMessages.h"

namespace pt = boost::property_tree;

void CreateNodeData(CXMLCreator& creator, const CPendingFileIntentRequest& record)
{
    pt::ptree& offer = AppendChild(creator.GetRootNode(), "PendingFileIntent");
    CKRXMLWorker::PutWText(offer, "<xmlattr>.name", record.m_wstrName);
    CKRXMLWorker::PutUInt64(offer, "<xmlattr>.size", record.m_llSize);
}

void CreateNodeData(CXMLCreator& creator, const CPendingTaskIntentRequest& record)
{
    pt::ptree& offer = AppendChild(creator.GetRootNode(), "PendingTaskIntent");
    CKRXMLWorker::PutInt(offer, "<xmlattr>.count", record.m_nCount);
    CKRXMLWorker::PutUInt64(offer, "<xmlattr>.size", record.m_llSize);
    CKRXMLWorker::PutBool(offer, "<xmlattr>.hasFolder", record.m_bHasFolder);
}

bool ParseRecord(const std::vector<char>& body, CPendingIntentResponse& out, StandardResponse& status,
                 XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // Missing attributes read as 0, so a reply without StandardResponse counts as code 0. Both
    // records are written only after the parse has succeeded.
    out.m_llLastReceivedByte = CKRXMLWorker::GetUInt64(parser.m_Tree, "Root.PendingIntentResp.<xmlattr>.lrb", 0);
    status.m_nCode = CKRXMLWorker::GetInt(parser.m_Tree, "Root.StandardResponse.<xmlattr>.code", 0);
    return true;
}

/*
 * Frames XML bodies behind the message header and logs requests, replies and build failures.
 * FrameBody copies a body after room left for the header, and FrameInPlace then fills that header
 * from the final size. For status-only replies, PrepareResponseBuffer builds each code's body once
 * per thread through BuildBody and frames a copy of it for every reply.
 */
#include "protocol/MessageAssembly.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "platform/Log.h"
#include "protocol/CommandNames.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"

namespace message_assembly {

namespace {

std::string LoggedText(const std::vector<char>& body)
{
    return CKRLog::TrimXMLHeader(std::string(body.begin(), body.end()));
}

} // namespace

std::vector<char> FrameBody(const std::vector<char>& body, int command, int requestId)
{
    return FrameBody(body.data(), body.size(), command, requestId);
}

std::vector<char> FrameBody(const char* body, std::size_t size, int command, int requestId)
{
    // Reserved, not sized: a large body is copied once, never cleared first.
    std::vector<char> message;
    // Reserving the full size lets the insert copy the body without a reallocation.
    message.reserve(kMessageHeaderSize + size);
    message.resize(kMessageHeaderSize);
    message.insert(message.end(), body, body + size);
    // The header is written last because its body length comes from the final message size.
    FrameInPlace(message, command, requestId);
    return message;
}

void FrameInPlace(std::vector<char>& message, int command, int requestId)
{
    srand(static_cast<unsigned int>(time(nullptr)));
    const int randomValue = rand();
    // The body length is the message size less the header bytes in front of it.
    WriteHeader(message.data(), static_cast<int>(message.size() - kMessageHeaderSize), randomValue, command,
                requestId);
}

void LogResponse(const std::string& prefix, const std::vector<char>& body)
{
    LogResponse(prefix, body.data(), body.size());
}

void LogResponse(const std::string& prefix, const char* body, std::size_t size)
{
    const std::size_t skipped = CKRLog::XMLHeaderLength(body, size);
    // skipped equals size when the body holds nothing but the XML declaration, or nothing at all.
    if (skipped == size)
        CKRLog::LogData(prefix + " Response: empty");
    else
        CKRLog::LogData(prefix + " Response: ", body + skipped, size - skipped);
}

void LogRequest(const std::string& prefix, int command, const std::vector<char>& body)
{
    CKRLog::LogData(prefix + " Request Command: " + KRCommandNames::Instance().GetCommandName(command));
    const std::string text = LoggedText(body);
    CKRLog::LogData(prefix + " Request Body: " + (text.empty() ? std::string("empty") : text));
}

void LogTreeFailure(const std::string& prefix, const boost::property_tree::ptree_error& error)
{
    CKRLog::LogData(prefix + " Can't translate property_tree to XML! Error" + error.what());
}

void LogFailure(const std::string& prefix, const std::exception& error)
{
    CKRLog::LogData(prefix + " Some error during XML creation: " + error.what());
}

} // namespace message_assembly

std::vector<char> PrepareResponseBuffer(CResponseCreatorServer& creator, const StandardResponseOnly& record,
                                        StandardResponse status, int requestId, int command)
{
    // Keyed by status code, because a status-only body depends on the code alone:
    // StandardResponseOnly adds nothing and the status text comes from the code. Entries last for
    // the thread's lifetime.
    thread_local std::map<int, std::vector<char>> bodies;
    auto body = bodies.find(status.m_nCode);
    if (body == bodies.end()) {
        std::vector<char> built;
        if (!message_assembly::BuildBody(creator, [&] {
                creator.CreateNodeData(status);
                message_assembly::AddRecord(creator, record);
            }, built))
            return {};
        body = bodies.emplace(status.m_nCode, std::move(built)).first;
    }
    message_assembly::LogResponse(creator.m_strLogPrefix, body->second);
    // The cached body is copied into a new framed vector, so the cache entry itself never changes.
    return message_assembly::FrameBody(body->second, command, requestId);
}

#pragma once
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>

#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"
#include "protocol/StandardResponse.h"

// Builds every message the service sends: one record turned into header and XML body, ready for
// CSendDataBuffer::SendBuffer or a datagram, and logged. A record's element comes from the
// creator's own CreateNodeData when it has one for the type, otherwise from the free
// CreateNodeData(creator, record) overload of the record's header. When the body cannot be built
// the result is empty (one log line), which SendBuffer refuses to report as sent.

namespace message_assembly {

// Header (body length, random value, command, request id) followed by the body.
std::vector<char> FrameBody(const std::vector<char>& body, int command, int requestId);
std::vector<char> FrameBody(const char* body, std::size_t size, int command, int requestId);
// Writes the header into the first kMessageHeaderSize bytes of message, whose body follows them.
void FrameInPlace(std::vector<char>& message, int command, int requestId);
void LogResponse(const std::string& prefix, const std::vector<char>& body);
void LogResponse(const std::string& prefix, const char* body, std::size_t size);
void LogRequest(const std::string& prefix, int command, const std::vector<char>& body);
void LogTreeFailure(const std::string& prefix, const boost::property_tree::ptree_error& error);
void LogFailure(const std::string& prefix, const std::exception& error);

template <class Creator, class T, class = void>
struct HasMemberWriter : std::false_type {};
template <class Creator, class T>
struct HasMemberWriter<Creator, T, std::void_t<decltype(std::declval<Creator&>().CreateNodeData(std::declval<const T&>()))>>
    : std::true_type {};

template <class Creator, class T>
void AddRecord(Creator& creator, const T& record)
{
    if constexpr (HasMemberWriter<Creator, T>::value)
        creator.CreateNodeData(record);
    else
        CreateNodeData(creator, record);
}

// The body of the tree built by build(); false (logged) when building threw. The tree is
// cleared again either way.
template <class Creator, class Build>
bool BuildBody(Creator& creator, Build&& build, std::vector<char>& body)
{
    creator.m_Tree.clear();
    bool built = false;
    try {
        build();
        creator.PTreeToVector(body);
        built = true;
    } catch (const boost::property_tree::ptree_error& error) {
        LogTreeFailure(creator.m_strLogPrefix, error);
    } catch (const std::exception& error) {
        LogFailure(creator.m_strLogPrefix, error);
    }
    // The tree of a large reply is not kept until the next message.
    creator.m_Tree.clear();
    return built;
}

} // namespace message_assembly

// A reply: the status element, then the record's element, under command and request id.
template <class T>
std::vector<char> PrepareResponseBuffer(CResponseCreatorServer& creator, const T& record, StandardResponse status,
                                        int requestId, int command)
{
    std::vector<char> body;
    const bool built = message_assembly::BuildBody(creator, [&] {
        creator.CreateNodeData(status);
        message_assembly::AddRecord(creator, record);
    }, body);
    if (!built)
        return {};
    message_assembly::LogResponse(creator.m_strLogPrefix, body);
    return message_assembly::FrameBody(body, command, requestId);
}

// A reply of the status alone: its body is the same for every reply of a code, built through
// the tree once per thread and code.
std::vector<char> PrepareResponseBuffer(CResponseCreatorServer& creator, const StandardResponseOnly& record,
                                        StandardResponse status, int requestId, int command);

// A request of the service: the record's element alone, under command and request id.
template <class Creator, class T>
std::vector<char> PrepareRequestBuffer(Creator& creator, const T& record, int command, int requestId)
{
    static_assert(std::is_base_of<CXMLCreator, Creator>::value, "requests are built by an XML creator");
    std::vector<char> body;
    if (!message_assembly::BuildBody(creator, [&] { message_assembly::AddRecord(creator, record); }, body))
        return {};
    message_assembly::LogRequest(creator.m_strLogPrefix, command, body);
    return message_assembly::FrameBody(body, command, requestId);
}

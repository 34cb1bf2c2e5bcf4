// Feeds arbitrary bodies to the XML parser and checks what it promises: a refused body leaves
// the record and the tree empty, an accepted one nests no deeper than the bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "protocol/KRXMLWorker.h"

namespace {

using boost::property_tree::ptree;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Levels of the tree below its top, counted without recursion.
size_t TreeDepth(const ptree& top)
{
    size_t deepest = 0;
    std::vector<std::pair<const ptree*, size_t>> pending{{&top, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest)
            deepest = depth;
        for (const auto& child : *node)
            pending.emplace_back(&child.second, depth + 1);
    }
    return deepest;
}

void ReadEveryAttribute(const ptree& tree)
{
    for (const auto& element : tree.get_child("Root", empty_ptree<ptree>())) {
        for (const auto& attribute : element.second.get_child("<xmlattr>", empty_ptree<ptree>())) {
            const ptree& node = element.second;
            const std::string path = "<xmlattr>." + attribute.first;
            CKRXMLWorker::GetText(node, path, "");
            CKRXMLWorker::GetWText(node, path, L"");
            CKRXMLWorker::GetInt(node, path, 0);
            CKRXMLWorker::GetUInt64(node, path, 0);
            CKRXMLWorker::GetBool(node, path, false);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKRLog::SetLogFileName("/dev/null"), true);
    (void)quiet;

    const std::vector<char> body(data, data + size);
    const void* nul = size ? std::memchr(data, 0, size) : nullptr;
    const size_t textSize = nul ? static_cast<const uint8_t*>(nul) - data : size;

    for (XMLSizeLimit limit : {XMLSizeLimit::eNotAuthorised, XMLSizeLimit::eUnbounded}) {
        StandardResponse status(-12345);
        CXMLParser parser(body, status, limit);
        if (parser.m_bFailed) {
            Require(parser.m_Tree.empty());
            Require(status.m_nCode == -12345);
            continue;
        }
        Require(limit != XMLSizeLimit::eNotAuthorised || textSize <= nXMLMaxBodyNotAuthorised);
        // An element at the deepest level may hold "<xmlattr>" and its attributes.
        Require(TreeDepth(parser.m_Tree) <= static_cast<size_t>(nXMLMaxDepth) + 2);
        ReadEveryAttribute(parser.m_Tree);
    }
    return 0;
}

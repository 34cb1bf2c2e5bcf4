/*
 * Keeps a process-wide set of claimed target keys under one mutex. Each CUploadTarget inserts its
 * key in Claim and removes it in its destructor, so two live objects never hold the same key.
 */
#include "media/upload/UploadTarget.h"

#include <mutex>
#include <utility>
#include <unordered_set>

namespace {

const std::string kTmpSuffix = "_tmp";

std::mutex g_TargetsMutex;
std::unordered_set<std::string> g_setTargets;

bool EndsWithTmpSuffix(const std::string& text)
{
    // The text must be longer than the suffix, so "_tmp" on its own is kept.
    return text.size() > kTmpSuffix.size() &&
           text.compare(text.size() - kTmpSuffix.size(), kTmpSuffix.size(), kTmpSuffix) == 0;
}

} // namespace

bool CUploadTarget::Claim(const boost::filesystem::path& target)
{
    if (m_bHeld)
        return false;
    std::string key = Key(target);
    std::lock_guard<std::mutex> lock(g_TargetsMutex);
    // insert reports false for a key already present, which is how a second claim fails.
    m_bHeld = g_setTargets.insert(key).second;
    if (m_bHeld)
        m_strKey = std::move(key);
    return m_bHeld;
}

CUploadTarget::~CUploadTarget()
{
    if (!m_bHeld)
        return;
    std::lock_guard<std::mutex> lock(g_TargetsMutex);
    g_setTargets.erase(m_strKey);
}

std::string CUploadTarget::Key(const boost::filesystem::path& target)
{
    // lexically_normal drops "." elements and redundant separators without resolving symlinks;
    // only ASCII A–Z are folded, so other bytes, such as UTF-8 letters, stay as they are.
    std::string key = target.lexically_normal().string();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Strips the suffix repeatedly: "a/b.jpg_tmp_tmp" and "a/B.JPG" both become "a/b.jpg".
    while (EndsWithTmpSuffix(key))
        key.erase(key.size() - kTmpSuffix.size());
    return key;
}

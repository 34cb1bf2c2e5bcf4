/*
 * Computes a running SHA-256 over upload bytes and keeps a process-wide map from temporary-file
 * path to hash state, so a later piece can continue the hash instead of rereading the file. Keep
 * stores a state together with the file's identity, size and modification time. Take hands the
 * state back only when the file still has that stamp, and removes the entry either way; Forget
 * drops it. The map is guarded by one lock and capped at nMaxKeptFiles entries, evicting the entry
 * kept longest ago.
 */
#include "media/upload/UploadHash.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unistd.h>
#include <vector>

#include "platform/utils.h"

namespace {

struct KeptHash {
    CUploadHash::FileStamp m_Stamp;
    CUploadHash m_Hash;
    // Sequence number from g_llKeptCounter; the smallest marks the entry kept longest ago.
    std::uint64_t m_llAge;
};

utils::CAutoSection g_KeptMutex;
std::map<std::string, KeptHash> g_mapKept;
std::uint64_t g_llKeptCounter = 0;

bool SameStamp(const CUploadHash::FileStamp& a, const CUploadHash::FileStamp& b)
{
    // Inode, size and nanosecond mtime together make a write, truncation or replacement after Keep
    // change the stamp.
    return a.m_Device == b.m_Device && a.m_Inode == b.m_Inode && a.m_llSize == b.m_llSize &&
           a.m_ModTime.tv_sec == b.m_ModTime.tv_sec && a.m_ModTime.tv_nsec == b.m_ModTime.tv_nsec;
}

} // namespace

CUploadHash::CUploadHash() : m_llCount(0) { sha256_starts(&m_Context); }

void CUploadHash::Update(const char* data, std::size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    while (count > 0) {
        // sha256_update takes a 32-bit length, so large buffers are fed in 1 GiB pieces; 3 GiB
        // goes in as three calls.
        const uint32_t piece = static_cast<uint32_t>(std::min<std::size_t>(count, 1u << 30));
        sha256_update(&m_Context, bytes, piece);
        bytes += piece;
        count -= piece;
        m_llCount += piece;
    }
}

bool CUploadHash::AbsorbFile(int fd, std::uint64_t size)
{
    // Reads in 1 MiB blocks from offset 0, whatever the descriptor's position.
    std::vector<char> block(1 << 20);
    std::uint64_t at = 0;
    while (at < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        const ssize_t got = pread(fd, block.data(), wanted, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        // A 0 return means end of file before size bytes, so a shorter file fails.
        if (got <= 0)
            return false;
        Update(block.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::string CUploadHash::HexDigest() const
{
    // Finishing a copy leaves m_Context open, so bytes can still be added after a digest.
    sha256_context copy = m_Context;
    uint8_t digest[32];
    sha256_finish(&copy, digest);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

bool CUploadHash::Take(const std::string& path, const FileStamp& stamp, CUploadHash& out)
{
    utils::CAutoLock lock(g_KeptMutex);
    const auto found = g_mapKept.find(path);
    if (found == g_mapKept.end())
        return false;
    // A state is usable only when it covers exactly the file's current size; a stamp of 10,000
    // bytes with a hash of 9,000 is refused. The entry is erased even when refused, so a stale
    // state is never tried twice.
    const bool usable = SameStamp(found->second.m_Stamp, stamp) && found->second.m_Hash.m_llCount == stamp.m_llSize;
    if (usable)
        out = found->second.m_Hash;
    g_mapKept.erase(found);
    return usable;
}

void CUploadHash::Keep(const std::string& path, const FileStamp& stamp, const CUploadHash& hash)
{
    utils::CAutoLock lock(g_KeptMutex);
    // Storing under an existing path replaces the entry and gives it a new age, making it the
    // newest.
    g_mapKept[path] = KeptHash{stamp, hash, ++g_llKeptCounter};
    if (g_mapKept.size() <= nMaxKeptFiles)
        return;
    // Linear scan for the smallest age over at most 65 entries; the entry just stored has the
    // largest age and is never the one evicted.
    auto oldest = g_mapKept.begin();
    for (auto it = g_mapKept.begin(); it != g_mapKept.end(); ++it)
        if (it->second.m_llAge < oldest->second.m_llAge)
            oldest = it;
    g_mapKept.erase(oldest);
}

void CUploadHash::Forget(const std::string& path)
{
    utils::CAutoLock lock(g_KeptMutex);
    g_mapKept.erase(path);
}

/*
 * Records a directory tree as a map from '/'-separated relative paths to entries, and reports the
 * first way two such maps differ. Walk recurses through the tree with lstat. For each entry it
 * stores kind, modification time, permission bits and owner, plus a SHA-256 of the content for
 * files or the target for links. DescribeDifference checks the expected map in key order, then
 * looks for paths that are only in the actual one.
 */
#include "common/TreeSnapshot.h"

#include <dirent.h>
#include <fstream>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace {

std::string FileSha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    // The loop body also runs on the short final read, where read fails but gcount still holds the
    // bytes read; an empty file hashes as no input.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

void Walk(const std::string& root, const std::string& relative, bool withFolderTimes,
          std::map<std::string, TreeEntry>& out)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // Names are gathered and the directory is closed before any recursion, so only one directory
    // stream is open at a time, however deep the tree goes.
    closedir(dir);
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat status;
        // lstat describes a link itself rather than its target, and an entry removed since the
        // listing is skipped.
        if (lstat(path.c_str(), &status) != 0)
            continue;
        TreeEntry entry;
        entry.mtimeNs = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        entry.mode = status.st_mode & 07777;
        entry.uid = status.st_uid;
        entry.gid = status.st_gid;
        if (S_ISREG(status.st_mode)) {
            entry.kind = 'f';
            entry.content = FileSha256(path);
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = 'd';
            // Folder times are zeroed unless asked for, so they take no part in comparisons.
            if (!withFolderTimes)
                entry.mtimeNs = 0;
            Walk(root, rel, withFolderTimes, out);
        } else if (S_ISLNK(status.st_mode)) {
            entry.kind = 'l';
            entry.mode = 0;
            std::vector<char> target(4096);
            const ssize_t n = readlink(path.c_str(), target.data(), target.size());
            entry.content = n > 0 ? std::string(target.data(), static_cast<size_t>(n)) : std::string();
        } else {
            entry.kind = 'o';
        }
        out[rel] = entry;
    }
}

std::string Describe(const TreeEntry& entry)
{
    // The parentheses make " " + content a std::string first; a char plus a string literal alone
    // would be pointer arithmetic.
    return entry.kind + (" " + entry.content) + " " + std::to_string(entry.mtimeNs) + " mode " +
           std::to_string(entry.mode) + " owner " + std::to_string(entry.uid) + ":" + std::to_string(entry.gid);
}

} // namespace

std::map<std::string, TreeEntry> SnapshotTree(const std::string& root, bool withFolderTimes)
{
    std::map<std::string, TreeEntry> out;
    Walk(root, std::string(), withFolderTimes, out);
    return out;
}

std::string DescribeDifference(const std::map<std::string, TreeEntry>& expected,
                               const std::map<std::string, TreeEntry>& actual)
{
    for (const auto& entry : expected) {
        const auto found = actual.find(entry.first);
        if (found == actual.end())
            return "missing: " + entry.first;
        if (!(found->second == entry.second))
            return "differs: " + entry.first + " (" + Describe(found->second) + " vs " + Describe(entry.second) + ")";
    }
    for (const auto& entry : actual)
        if (!expected.count(entry.first))
            return "unexpected: " + entry.first;
    return std::string();
}

} // namespace testing_support

/*
 * Helpers for the web requests. Query strings are split into a QueryParams map and their values
 * percent-decoded. Texts are escaped for JavaScript literals or percent-encoded for Location
 * headers. Folders are listed with opendir into sorted, single-quoted arrays. The wide parameter
 * readers go through getQueryParam, then decodeURLString, then a UTF-8 conversion, then turn
 * "&amp;" back into "&". No function keeps state between calls.
 */
#include "web/HttpServFuncs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>

#include <utf8.h>

#include "platform/Functions.h"

void parseQueryString(QueryParams& params, const std::string& query)
{
    size_t start = 0;
    while (true) {
        // Split at each '&', with the last piece running to the end: "a=1&b=2" gives "a=1" and
        // "b=2", and an empty query gives one empty piece that stores nothing.
        size_t end = query.find('&', start);
        storeParamValue(params, query.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

void storeParamValue(QueryParams& params, const std::string& piece)
{
    size_t equals = piece.find('=');
    // A piece with no '=' is dropped, so "a=1&b" stores only a.
    if (equals == std::string::npos)
        return;
    // Split at the first '=', so "k=a=b" stores a=b under k; a later duplicate overwrites, so
    // "a=1&a=2" leaves 2.
    params[piece.substr(0, equals)] = piece.substr(equals + 1);
}

std::string getQueryParam(const QueryParams& params, const std::string& name)
{
    QueryParams::const_iterator it = params.find(name);
    // A missing name reads as empty, the same as a name with an empty value; hasQueryParam tells
    // the two apart.
    return it == params.end() ? std::string() : it->second;
}

bool hasQueryParam(const QueryParams& params, const std::string& name) { return params.count(name) != 0; }

std::string decodeURLString(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // A '%' with fewer than two characters after it ends decoding there and drops the rest:
        // "ab%2" gives "ab".
        if (text.size() - i < 3)
            break;
        std::istringstream digits(text.substr(i + 1, 2));
        int value = 0;
        digits >> std::hex >> value;
        // A pair that starts with no hex digit, as in "%zz", also ends decoding there; "a%2Fb"
        // gives "a/b".
        if (digits.fail())
            break;
        result += static_cast<char>(value & 0xFF);
        i += 2;
    }
    return result;
}

std::wstring getAndDecodeParam(const QueryParams& params, const std::string& name)
{
    std::wstring value = utf8_to_utf16(decodeURLString(getQueryParam(params, name)));
    // Runs after percent decoding, so "%26amp;" comes out as "&" too.
    ReplaceAll(value, L"&amp;", L"&");
    return value;
}

std::string getAndDecodeParamStr(const QueryParams& params, const std::string& name)
{
    std::string value = decodeURLString(getQueryParam(params, name));
    ReplaceAll(value, "&amp;", "&");
    return value;
}

std::wstring getAndDecodeSecretParam(const QueryParams& params, const std::string& name)
{
    std::wstring value = utf8_to_utf16_silent(decodeURLString(getQueryParam(params, name)));
    ReplaceAll(value, L"&amp;", L"&");
    return value;
}

std::wstring utf8_to_utf16_silent(const std::string& text)
{
    std::wstring result;
    try {
        // utf8::next throws on the first invalid sequence, and the catch turns the whole result
        // into an empty text rather than a partial one.
        for (std::string::const_iterator it = text.begin(); it != text.end();)
            result.push_back(static_cast<wchar_t>(utf8::next(it, text.end())));
    } catch (const utf8::exception&) {
        return std::wstring();
    }
    return result;
}

void getDomainAndPagePartsFromURL(const std::string& url, std::string& host, std::string& page)
{
    host = url;
    size_t scheme = host.find("//");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 2);
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
        page = host.substr(slash + 1);
        host = host.substr(0, slash);
    }
    size_t colon = host.find(':');
    if (colon != std::string::npos)
        host = host.substr(0, colon);
}

namespace {

// Every byte for which plain() is false written as "%" and two upper-case hexadecimal digits.
template <class Plain>
std::string PercentEncode(const std::string& text, Plain plain)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (char c : text) {
        // The byte is taken unsigned, so 0xC3 indexes the table as 12 and 3, giving "%C3"; a space
        // gives "%20".
        unsigned char byte = static_cast<unsigned char>(c);
        if (plain(c)) {
            result += c;
        } else {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}

bool IsUnreserved(char c, const char* extra)
{
    // strchr finds the terminating '\0' of extra, so without the c != '\0' test a zero byte would
    // count as unreserved.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(extra, c));
}

} // namespace

std::string encodeURLPath(const std::string& path)
{
    return PercentEncode(path, [](char c) { return IsUnreserved(c, "-._~/"); });
}

std::string encodeURLQuery(const std::string& query)
{
    // '%' stays as it is, so escapes already in the query survive; every byte from 0x80 up fails
    // the test whether char is signed or not, so it is encoded.
    return PercentEncode(query, [](char c) { return c > 0x20 && c < 0x7F && c != '#'; });
}

std::string encodeURLHost(const std::string& host)
{
    return PercentEncode(host, [](char c) { return IsUnreserved(c, "-._~[]"); });
}

int strToInt(const std::string& text, bool* ok)
{
    std::istringstream stream(text);
    int value = 0;
    // "12abc" gives 12 with ok true, "abc" gives 0 with ok false; leading spaces are skipped, and
    // a value out of int range sets ok false.
    stream >> value;
    if (ok)
        *ok = !stream.fail();
    return value;
}

std::string escapeJSString(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            result += '\\';
            result += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

namespace {

// Closes the folder when the listing leaves.
class CDirHandle {
public:
    explicit CDirHandle(const std::string& path) : m_dir(opendir(path.c_str())) {}
    ~CDirHandle()
    {
        if (m_dir)
            closedir(m_dir);
    }
    // Copying is deleted so each opened folder is closed exactly once; a failed opendir leaves
    // m_dir null, which callers test through Get().
    CDirHandle(const CDirHandle&) = delete;
    CDirHandle& operator=(const CDirHandle&) = delete;

    DIR* Get() const { return m_dir; }

private:
    DIR* m_dir;
};

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

int LowerSigned(char c)
{
    // Taken as signed char, so bytes from 0x80 up are negative and sort before every ASCII
    // character whatever char's signedness; only A to Z are folded.
    int value = static_cast<signed char>(c);
    return value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
}

} // namespace

// The folder chooser's only root here is "/".
std::vector<std::string> GetListOfFixedDrives() { return {"/"}; }

bool IsDirHasSubDirsLnx(const std::string& path, bool& notADirectory)
{
    CDirHandle dir(path);
    if (!dir.Get()) {
        // errno is read right after opendir fails; notADirectory is written only on this path, so
        // callers set it before the call.
        notADirectory = errno == ENOTDIR;
        return false;
    }
    while (struct dirent* entry = readdir(dir.Get())) {
        // d_type is used without stat, so symbolic links to folders are not counted; "." and ".."
        // never count.
        if (entry->d_type == DT_DIR && !IsDotEntry(entry->d_name))
            return true;
    }
    return false;
}

std::string GetSubfolderJSONLnx(const std::string& path)
{
    std::vector<std::pair<std::string, bool>> folders;
    {
        // The block closes the folder before sorting; an unreadable folder returns an empty
        // string, not "[]".
        CDirHandle dir(path);
        if (!dir.Get())
            return std::string();
        while (struct dirent* entry = readdir(dir.Get())) {
            if (entry->d_type != DT_DIR || IsDotEntry(entry->d_name))
                continue;
            bool notADirectory = false;
            // Each subfolder is opened once more to learn whether it has subfolders. One that
            // opendir reports as not a folder is left out, while other failures keep it with
            // HasSubDirs 0.
            bool hasSubDirs = IsDirHasSubDirsLnx(path + "/" + entry->d_name, notADirectory);
            if (!notADirectory)
                folders.emplace_back(entry->d_name, hasSubDirs);
        }
    }
    std::sort(folders.begin(), folders.end(),
              [](const std::pair<std::string, bool>& a, const std::pair<std::string, bool>& b) {
                  return strNoCaseLessThan(a.first, b.first);
              });
    std::string result = "[";
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i)
            result += ",";
        // Gives entries such as {DirectoryName:'a',HasSubDirs:'1'}.
        result += "{DirectoryName:'" + escapeJSString(folders[i].first) + "',HasSubDirs:'" +
                  (folders[i].second ? "1" : "0") + "'}";
    }
    return result + "]";
}

std::string getFileListJSONLnx(const std::string& path)
{
    std::vector<std::string> files;
    {
        CDirHandle dir(path);
        if (!dir.Get())
            return std::string();
        while (struct dirent* entry = readdir(dir.Get())) {
            // Only regular files are listed; folders, links and entries of unknown type are not.
            if (entry->d_type == DT_REG)
                files.emplace_back(entry->d_name);
        }
    }
    std::sort(files.begin(), files.end(), strNoCaseLessThan);
    std::string result = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i)
            result += ",";
        result += "{FileName:'" + escapeJSString(files[i]) + "'}";
    }
    return result + "]";
}

bool strNoCaseLessThan(const std::string& a, const std::string& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        int left = LowerSigned(a[i]);
        int right = LowerSigned(b[i]);
        if (left != right)
            return left < right;
    }
    // A shorter text that is a prefix comes first, so "ab" sorts before "abc"; "B" against "a"
    // compares b with a and returns false.
    return a.size() < b.size();
}

bool IsDirectoryHasSubDirectory(const std::wstring&, bool&) { return false; }

std::wstring getSubfolderJSON(const std::wstring&) { return std::wstring(); }

std::wstring getFileListJSON(const std::wstring&) { return std::wstring(); }

std::string FormatPhysicalDeviceName(char letter, const std::string& label, bool shared)
{
    std::string name = "(";
    // ('C', "", true) gives "(C:) Empty (Shared)", and '-' gives "(-) " with no colon.
    name += letter == '-' ? std::string("-") : std::string(1, letter) + ":";
    name += ") ";
    name += label.empty() ? std::string("Empty") : label;
    if (shared)
        name += " (Shared)";
    return name;
}

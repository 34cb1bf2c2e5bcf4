/*
 * Keeps the program's settings as an in-memory tree of namespaces and values, guarded by one
 * mutex. Initialize loads the tree once from a line-based text file. Every change saves the whole
 * tree back through ReplaceFileAtomically, unless a transaction is open or the caller asks for a
 * deferred save. StartTransaction holds the mutex until Commit, which saves once. Loading runs a
 * small parser whose cursor lives in static fields that are only valid during LoadFile.
 */
#include "platform/KRSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Functions.h"
#include "platform/Log.h"

CKRSettingsNameSpace* CKRSettings::m_pRootNameSpace = nullptr;
utils::CAutoSection CKRSettings::m_mutex;
bool CKRSettings::m_bTransactionOpened = false;
int CKRSettings::m_nTransactionLocks = 0;
// True when memory holds changes that no save has written yet.
bool CKRSettings::m_bUnsaved = false;
// Set when the file existed but could not be read; every save is then refused, so the unknown
// content is not overwritten.
bool CKRSettings::m_bSaveRefused = false;
bool CKRSettings::m_bSaveRefusalLogged = false;
std::string CKRSettings::m_ConfigFilePath;
// Parser cursor: the tree being filled, the open namespace, the value taking text, and the stack
// of open namespace names. All are reset at the start and end of LoadFile.
CKRSettingsNameSpace* CKRSettings::m_pLoadRoot = nullptr;
CKRSettingsNameSpace* CKRSettings::m_pCurrentNS = nullptr;
CKRSettingsValue* CKRSettings::m_pCurrentValue = nullptr;
std::vector<std::string> CKRSettings::m_vecLoadedNS;

namespace {

// The characters the loader reads back in a namespace name; value names may also hold '_'.
bool IsNameSpaceChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsValueNameChar(char c)
{
    return IsNameSpaceChar(c) || c == '_';
}

// Path characters are limited to namespace characters and the two separators.
bool IsStorablePath(const std::string& path)
{
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return IsNameSpaceChar(c) || c == '/' || c == '\\'; });
}

bool IsStorableValueName(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), IsValueNameChar);
}

// A settings file is never this large; one that is, is not read.
constexpr off_t kMaxSettingsFileSize = off_t(64) << 20;
// The causes, besides an errno, for which a settings file is not read; above every errno.
constexpr int kNotRegularFile = 100000;
// kNotRegularFile and kTooLarge lie above every errno, so ErrorText and the callers can tell them
// apart from system errors.
constexpr int kTooLarge = 100001;

// The wide values already reported as unreadable, so that each is logged once.
std::set<std::string> g_UnreadableWide;

std::string ErrorText(int error)
{
    if (error == kNotRegularFile)
        return "it is not a regular file";
    if (error == kTooLarge)
        return "it is larger than 64 MiB";
    return std::generic_category().message(error);
}

// 0 with the file's bytes in content; else the errno of the failed step, kNotRegularFile or
// kTooLarge. A FIFO or device is never waited on.
int ReadWholeFile(const std::string& path, std::string& content)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check then
    // rejects it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat status;
    int checked = 0;
    if (fstat(fd, &status) != 0)
        checked = errno;
    else if (!S_ISREG(status.st_mode))
        checked = kNotRegularFile;
    else if (status.st_size > kMaxSettingsFileSize)
        checked = kTooLarge;
    if (checked != 0) {
        close(fd);
        return checked;
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // A file that grows while it is read, or one whose size the system does not report.
        if (content.size() > static_cast<size_t>(kMaxSettingsFileSize)) {
            close(fd);
            return kTooLarge;
        }
    }
    close(fd);
    return 0;
}

} // namespace

void CKRSettings::Initialize(const std::wstring& path)
{
    utils::CAutoLock lock(m_mutex);
    // Only the first call loads; later paths are ignored.
    if (m_pRootNameSpace)
        return;
    m_pRootNameSpace = new CKRSettingsNameSpace("Root", nullptr);
    m_ConfigFilePath = utf16_to_utf8(path);
    LoadConfiguration();
}

std::string CKRSettings::GetConfigFilePath()
{
    utils::CAutoLock lock(m_mutex);
    return m_ConfigFilePath;
}

std::string CKRSettings::GetPathBesideConfigFile(const std::string& name)
{
    const std::string settings = GetConfigFilePath();
    const std::size_t slash = settings.rfind('/');
    // With a config path of "/etc/kr/s.cfg" and name "a.pid", this gives "/etc/kr/a.pid". A path
    // with no slash gives an empty string.
    return slash == std::string::npos ? std::string() : settings.substr(0, slash + 1) + name;
}

CKRSettingsNameSpace* CKRSettings::FindValueNameSpace(const std::string& path)
{
    return m_pRootNameSpace ? m_pRootNameSpace->FindNameSpace(path) : nullptr;
}

CKRSettingsValue* CKRSettings::FindValue(const std::string& name, const std::string& path)
{
    const CKRSettingsNameSpace* ns = FindValueNameSpace(path);
    return ns ? ns->FindValueByName(name) : nullptr;
}

CKRSettingsNameSpace* CKRSettings::WritableNameSpace(const std::string& name, const std::string& path)
{
    if (!m_pRootNameSpace)
        return nullptr;
    // Refuses names the loader could not read back, so a save never writes a file that would stop
    // loading at that line.
    if (!IsStorableValueName(name) || !IsStorablePath(path)) {
        CKRLog::LogData("Settings value not stored: its name or path holds a character the settings file cannot carry");
        return nullptr;
    }
    // Creates any missing namespaces along the path.
    return m_pRootNameSpace->FindNameSpaceAndCreate(path);
}

bool CKRSettings::ApplySaveRule()
{
    // Inside a transaction, saving waits for Commit and the change counts as accepted.
    return m_bTransactionOpened || SaveConfiguration();
}

std::string CKRSettings::GetStdString(const std::string& name, const std::string& path, const std::string& def)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsValue* value = FindValue(name, path);
    return value ? value->ToStdString() : def;
}

std::wstring CKRSettings::GetWString(const std::string& name, const std::string& path, const std::wstring& def)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsValue* value = FindValue(name, path);
    if (!value)
        return def;
    std::wstring text = value->ToWString();
    if (IsUnicodeText(text))
        return text;
    // Each unreadable path and name pair is logged only the first time it is met.
    if (g_UnreadableWide.insert(path + "/" + name).second)
        CKRLog::LogData("Settings value " + name + " in " + path +
                        " holds characters that are not Unicode; its default is used");
    return def;
}

bool CKRSettings::GetBinary(const std::string& name, const std::string& path, std::vector<char>& out)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsValue* value = FindValue(name, path);
    if (!value)
        return false;
    out = value->ToBinary();
    return true;
}

bool CKRSettings::GetBool(const std::string& name, const std::string& path, bool def, bool& out)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsValue* value = FindValue(name, path);
    int number = 0;
    // The value is read as an integer, and any nonzero number is true. A missing or non-numeric
    // value gives def in out and false.
    if (value && value->ToInt(number)) {
        out = number != 0;
        return true;
    }
    out = def;
    return false;
}

std::list<std::string> CKRSettings::GetSubNameSpaces(const std::string& path)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsNameSpace* ns = FindValueNameSpace(path);
    return ns ? ns->ChildrenNameSpacesNames() : std::list<std::string>();
}

std::list<std::string> CKRSettings::GetValuesNames(const std::string& path)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsNameSpace* ns = FindValueNameSpace(path);
    return ns ? ns->ChildrenValuesNames() : std::list<std::string>();
}

bool CKRSettings::SetStdString(const std::string& name, const std::string& path, const std::string& value)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = WritableNameSpace(name, path);
    if (!ns)
        return false;
    ns->SetStdStringValue(name, value);
    return ApplySaveRule();
}

bool CKRSettings::SetStdStringUnsaved(const std::string& name, const std::string& path, const std::string& value)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = WritableNameSpace(name, path);
    if (!ns)
        return false;
    ns->SetStdStringValue(name, value);
    // Only SavePending or a later saving change writes it.
    m_bUnsaved = true;
    return true;
}

bool CKRSettings::SavePending()
{
    utils::CAutoLock lock(m_mutex);
    // True with nothing to do, or inside a transaction where Commit will save.
    return !m_bUnsaved || m_bTransactionOpened || SaveConfiguration();
}

bool CKRSettings::SetWString(const std::string& name, const std::string& path, const std::wstring& value)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = WritableNameSpace(name, path);
    if (!ns)
        return false;
    ns->SetWStringValue(name, value);
    return ApplySaveRule();
}

void CKRSettings::SetBinary(const std::string& name, const std::string& path, const std::vector<char>& value)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = WritableNameSpace(name, path);
    if (!ns)
        return;
    ns->SetBinaryValue(name, value);
    ApplySaveRule();
}

bool CKRSettings::SetBool(const std::string& name, const std::string& path, bool value)
{
    // The bool is passed as the integer 1 or 0.
    return SetInt(name, path, value);
}

bool CKRSettings::RemoveValue(const std::string& name, const std::string& path)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = FindValueNameSpace(path);
    if (!ns || !ns->RemoveValue(name))
        return false;
    ApplySaveRule();
    return true;
}

bool CKRSettings::RemoveNameSpace(const std::string& path)
{
    utils::CAutoLock lock(m_mutex);
    CKRSettingsNameSpace* ns = FindValueNameSpace(path);
    if (!ns)
        return false;
    ns->Parent()->RemoveChildNameSpace(ns);
    ApplySaveRule();
    return true;
}

void CKRSettings::StartTransaction()
{
    // The mutex stays locked past this call, so other threads block until Commit. Each call adds
    // one hold for Commit to release.
    m_mutex.Lock();
    m_bTransactionOpened = true;
    ++m_nTransactionLocks;
}

bool CKRSettings::Commit()
{
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = false;
    // Saves once for every change made since StartTransaction.
    const bool saved = SaveConfiguration();
    // Only the transaction's own thread can be here while it holds locks for it.
    for (; m_nTransactionLocks > 0; --m_nTransactionLocks)
        m_mutex.Unlock();
    return saved;
}

bool CKRSettings::SaveConfiguration()
{
    if (!m_pRootNameSpace)
        return false;
    // Reports the refusal once, while changes keep building up in memory.
    if (m_bSaveRefused) {
        if (!m_bSaveRefusalLogged)
            CKRLog::LogData("Settings file " + m_ConfigFilePath +
                            " is not written over, since it could not be read; changes stay in memory");
        m_bSaveRefusalLogged = true;
        return false;
    }
    std::ostringstream text;
    m_pRootNameSpace->PrintNameSpaceToStream(text);
    const int error = ReplaceFileAtomically(m_ConfigFilePath, text.str());
    if (error) {
        CKRLog::LogData("Settings file " + m_ConfigFilePath + " not saved: " + ErrorText(error));
        // Marks the changes as unsaved, so that a later SavePending tries again.
        m_bUnsaved = true;
        return false;
    }
    m_bUnsaved = false;
    return true;
}

bool CKRSettings::LoadConfiguration()
{
    size_t badLine = 0;
    std::string content;
    const int result = LoadFile(m_ConfigFilePath, m_pRootNameSpace, badLine, &content);
    // A missing file also answers 0 and leaves the tree empty.
    if (result == 0)
        return true;
    if (result < 0) {
        // What is in the file is unknown: saving would replace it with what is in memory.
        m_bSaveRefused = true;
        CKRLog::LogData("Settings file " + m_ConfigFilePath + " cannot be read: " + ErrorText(-result));
        return false;
    }
    // The first save rewrites the file from what was read: keep the original beside it.
    const std::string copy = m_ConfigFilePath + ".bad";
    const int error = ReplaceFileAtomically(copy, content);
    CKRLog::LogData("Settings file " + m_ConfigFilePath + " stopped loading at line " +
                    std::to_string(badLine) + " (code " + std::to_string(result) + "); " +
                    (error ? "keeping its copy " + copy + " failed: " + ErrorText(error)
                           : "its original is kept as " + copy));
    return false;
}

int CKRSettings::LoadFile(const std::string& path, CKRSettingsNameSpace* root, size_t& badLine,
                          std::string* content)
{
    utils::CAutoLock lock(m_mutex);
    std::string bytes;
    const int error = ReadWholeFile(path, bytes);
    // A file that does not exist is an empty settings file, not an error.
    if (error == ENOENT)
        return 0;
    if (error)
        return -error;

    m_pLoadRoot = root;
    m_pCurrentNS = nullptr;
    m_pCurrentValue = nullptr;
    m_vecLoadedNS.clear();
    int result = 0;
    size_t start = 0;
    // Lines are split at '\n', and badLine counts from 1. The piece after the last newline is
    // handled too, and is empty when the file ends with one.
    for (size_t number = 1;; ++number) {
        const size_t end = bytes.find('\n', start);
        result = HandleString(bytes.substr(start, end == std::string::npos ? end : end - start));
        if (result != 0) {
            badLine = number;
            break;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    m_pLoadRoot = nullptr;
    m_pCurrentNS = nullptr;
    m_pCurrentValue = nullptr;
    m_vecLoadedNS.clear();
    if (content)
        *content = std::move(bytes);
    return result;
}

// Dispatches a line on its first non-space character. A '"' continues the current value, '#'
// starts a comment, '[' opens or closes a namespace, and '{' starts a value. A blank line is
// skipped. Any other start gives code 12.
int CKRSettings::HandleString(const std::string& line)
{
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return 0;
    switch (line[first]) {
    case '"':
        return GetValueBody(line, first, false);
    case '#':
        return 0;
    case '[':
        return GetNameSpace(line, first);
    case '{':
        return GetValueName(line, first);
    default:
        return 12;
    }
}

int CKRSettings::GetNameSpace(const std::string& line, size_t bracket)
{
    bool closing = false;
    std::string name;
    // Spaces are dropped anywhere inside the brackets, so "[ Ro ot ]" reads as "Root". A line that
    // ends without ']' is read up to its end.
    for (size_t i = bracket + 1; i < line.size() && line[i] != ']'; ++i) {
        const char c = line[i];
        if (c == ' ')
            continue;
        if (c == '/') {
            // A '/' marks a closing line only before any name character; a second '/' or a late
            // one gives code 1.
            if (closing || !name.empty())
                return 1;
            closing = true;
        } else if (c == '[') {
            return 2;
        } else if (IsNameSpaceChar(c)) {
            name += c;
        } else {
            return 3;
        }
    }

    if (closing) {
        // A closing line must name the innermost open namespace: code 6 when none is open, code 7
        // when another one is.
        if (m_vecLoadedNS.empty())
            return 6;
        if (name != m_vecLoadedNS.back())
            return 7;
        m_vecLoadedNS.pop_back();
        // Once the outer "Root" closes, no namespace is open, and a value line gives code 10 until
        // "[Root]" opens again.
        m_pCurrentNS = m_vecLoadedNS.empty() ? nullptr : m_pCurrentNS->Parent();
        return 0;
    }
    if (m_pCurrentNS) {
        // A namespace name may appear only once under the same parent; a duplicate gives code 8.
        if (m_pCurrentNS->FindChildNameSpace(name))
            return 8;
        m_pCurrentNS = m_pCurrentNS->AddChildNameSpace(name);
    } else {
        if (name != "Root")
            return 9;
        // A second top-level block of "Root" continues the first.
        m_pCurrentNS = m_pLoadRoot;
    }
    m_vecLoadedNS.push_back(name);
    // A continuation line after an opening line has no value to extend and gives code 15.
    m_pCurrentValue = nullptr;
    return 0;
}

int CKRSettings::GetValueName(const std::string& line, size_t brace)
{
    std::string name;
    for (size_t i = brace + 1; i < line.size() && line[i] != '}'; ++i) {
        const char c = line[i];
        if (c == ' ')
            continue;
        if (c == '{')
            return 4;
        if (!IsValueNameChar(c))
            return 5;
        name += c;
    }
    if (!m_pCurrentNS)
        return 10;
    // A value name may appear only once in its namespace; a duplicate gives code 11.
    if (m_pCurrentNS->FindValueByName(name))
        return 11;
    m_pCurrentValue = m_pCurrentNS->AddChildValue(name);
    // The name cannot hold '"', which gives code 5, so the first quote on the line opens the body.
    const size_t quote = line.find('"');
    if (quote == std::string::npos)
        return 14;
    return GetValueBody(line, quote, true);
}

// Appends one quoted piece to the current value. A continuation line first adds '\n', so {A} "x"
// followed by a line "y" reads as "x\ny". A doubled quote stands for one '"', so "a""b" reads as
// a"b. Text after the closing quote is ignored, and a line without a closing quote gives code 13.
int CKRSettings::GetValueBody(const std::string& line, size_t quote, bool firstLine)
{
    if (!m_pCurrentValue)
        return 15;
    std::vector<char> buffer;
    if (!firstLine)
        buffer.push_back('\n');
    for (size_t i = quote + 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            buffer.push_back(line[i]);
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            buffer.push_back('"');
            ++i;
        } else {
            m_pCurrentValue->AppendBinary(buffer);
            return 0;
        }
    }
    return 13;
}

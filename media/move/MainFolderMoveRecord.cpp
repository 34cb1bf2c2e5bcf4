/*
 * Keeps a CMainFolderMoveRecord as three NUL-ended fields in a file beside the settings file:
 * source path, target path, and "1" or "0" for whether the target existed. Save writes through
 * ReplaceFileAtomically, Load reads at most kMaxRecordBytes and checks the field shape, and Remove
 * unlinks the file; all three find it through RecordPath.
 */
#include "media/move/MainFolderMoveRecord.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

namespace {

const char kRecordName[] = "MainFolderMove.dat";
const std::size_t kMaxRecordBytes = 65536;

// Beside the settings file; empty when there is none.
std::string RecordPath() { return CKRSettings::GetPathBesideConfigFile(kRecordName); }

// Fields ended by NUL, which no path holds.
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // For "a\0b\0" the loop yields "a" and "b"; for "a\0b" the text after the last NUL clears
    // every field, so Load treats the record as unreadable.
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    if (start != text.size())
        fields.clear();
    return fields;
}

} // namespace

bool CMainFolderMoveRecord::Save() const
{
    const std::string path = RecordPath();
    std::string text = m_From.string();
    text += '\0';
    text += m_To.string();
    text += '\0';
    text += m_bTargetExisted ? "1" : "0";
    text += '\0';
    // With no settings file there is no place for the record, and this is reported as ENOENT.
    const int error = path.empty() ? ENOENT : ReplaceFileAtomically(path, text);
    if (error != 0)
        CKRLog::LogData("Main folder move: can't record the move in " + path + ": " + std::strerror(error));
    return error == 0;
}

bool CMainFolderMoveRecord::Load(CMainFolderMoveRecord& record)
{
    const std::string path = RecordPath();
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file)
        return false;
    // One byte more than the limit is read, so an oversized file shows up in its length after the
    // resize instead of being cut down to a record that looks valid.
    std::string text(kMaxRecordBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    const std::vector<std::string> fields = Fields(text);
    if (text.size() > kMaxRecordBytes || fields.size() != 3 || fields[0].empty() || fields[1].empty() ||
        (fields[2] != "0" && fields[2] != "1")) {
        CKRLog::LogData("Main folder move record " + path + " can't be read; it is removed");
        Remove();
        return false;
    }
    record.m_From = fields[0];
    record.m_To = fields[1];
    record.m_bTargetExisted = fields[2] == "1";
    return true;
}

void CMainFolderMoveRecord::Remove()
{
    const std::string path = RecordPath();
    if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT)
        CKRLog::LogData("Main folder move record " + path + " can't be removed: " + std::strerror(errno));
}

/*
 * Value types for the media files exchanged with devices. CMediaFile carries a file's relative
 * path in UTF-8 and wide form, its modification date, type and resume offset. The transfer,
 * listing and balancing records each wrap one CMediaFile with the size and hash they need. The
 * constructors only copy or convert their arguments.
 */
#include "media/MediaFile.h"

#include "platform/Functions.h"

// Type 0 matches no MediaFileType value; the paths are empty and the date is unset.
CMediaFile::CMediaFile() : m_FileType(0), m_llLastReceivedByte(0) {}

// The date text is read by CSyncDate's string constructor, so text it cannot read leaves the date
// unset.
CMediaFile::CMediaFile(const boost::filesystem::path& path, const std::string& dateText, const int& type,
                       const std::uint64_t& lastReceivedByte)
    : m_Path(path.string()),
      m_wstrPath(utf8_to_utf16(path.string())),
      m_LastModDate(dateText),
      m_FileType(type),
      m_llLastReceivedByte(lastReceivedByte)
{
}

CMediaFile::CMediaFile(const std::wstring& widePath, const std::string& dateText, const int& type,
                       const std::uint64_t& lastReceivedByte)
    : m_LastModDate(dateText), m_FileType(type), m_llLastReceivedByte(lastReceivedByte)
{
    // Goes through SetFilePath, so both path forms are derived the same way as on a later path
    // change.
    SetFilePath(widePath);
}

void CMediaFile::SetFilePath(const std::wstring& widePath)
{
    // m_Path is the MakeClearPath form of the wide text, converted to UTF-8, while m_wstrPath
    // keeps the text exactly as given.
    m_Path = utf16_to_utf8(MakeClearPath(widePath));
    m_wstrPath = widePath;
}

CTransferInfo::CTransferInfo() : m_llSize(0) {}

CTransferInfo::CTransferInfo(const std::uint64_t& size, const std::string& hash) : m_llSize(size), m_strHash(hash)
{
}

CTransferMediaFileInfo::CTransferMediaFileInfo() = default;

// A negative size becomes 0 (for example, -5 gives m_llSize 0), while 1024 is widened unchanged.
CTransferMediaFileInfo::CTransferMediaFileInfo(const int& size, const boost::filesystem::path& path,
                                               const std::string& dateText, const std::string& hash,
                                               const int& type, const std::uint64_t& lastReceivedByte)
    : m_File(path, dateText, type, lastReceivedByte),
      m_Info(size < 0 ? 0 : static_cast<std::uint64_t>(size), hash)
{
}

CMediaFileExt::CMediaFileExt() : m_llFileSize(0), m_bNew(false) {}

CMediaFileExt::CMediaFileExt(const boost::filesystem::path& path, const std::string& dateText, const int& type,
                             const std::string& ownerMac, const std::uint64_t& lastReceivedByte,
                             const std::uint64_t& fileSize, const std::string& hash, const bool& isNew)
    : m_File(path, dateText, type, lastReceivedByte),
      m_strOwnerMac(ownerMac),
      m_llFileSize(fileSize),
      m_strHash(hash),
      m_bNew(isNew)
{
}

CBalancedFile::CBalancedFile() : m_llSize(0) {}

CBalancedFile::CBalancedFile(const boost::filesystem::path& path, const std::string& dateText, const int& type,
                             const std::uint64_t& lastReceivedByte, const std::uint64_t& size,
                             const std::string& hash, const boost::filesystem::path& absolutePath)
    : m_File(path, dateText, type, lastReceivedByte), m_llSize(size), m_strHash(hash), m_AbsolutePath(absolutePath)
{
}

// Takes the file as is; the size is 0 and the hash and absolute path are empty.
CBalancedFile::CBalancedFile(const CMediaFile& file) : m_File(file), m_llSize(0) {}

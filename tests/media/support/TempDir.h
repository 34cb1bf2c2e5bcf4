/*
 * Holds a unique folder under the system temporary directory for as long as a TempDir lives. Small
 * helpers read, write and search whole files as binary strings.
 */
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>

namespace media_test {

// A fresh folder below the system's temporary directory, removed with its content at the end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is a writable
        // string.
        std::string pattern = (boost::filesystem::temp_directory_path() / "krmedia-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        boost::system::error_code ec;
        boost::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline size_t CountOccurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search resumes after each match, so matches never overlap: "aa" occurs twice in "aaaa",
    // not three times.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace media_test

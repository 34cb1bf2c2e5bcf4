#pragma once
#include <cstddef>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/KRSettingsNameSpace.h"
#include "platform/KRSettingsValue.h"
#include "platform/utils.h"

// The process-wide settings tree below the namespace "Root", persisted in one text file.
// A value is addressed by its name and a "/"-separated namespace path below "Root" ('\' counts
// as '/'). Every change is saved at once unless a transaction is open.
class CKRSettings {
public:
    CKRSettings() = delete;

    // First call only: creates "Root" and loads the file at path (UTF-8 on disk).
    static void Initialize(const std::wstring& path);
    // The settings file's path as Initialize received it; empty before.
    static std::string GetConfigFilePath();
    // The path of the file name beside the settings file; empty before Initialize.
    static std::string GetPathBesideConfigFile(const std::string& name);

    static std::string GetStdString(const std::string& name, const std::string& path, const std::string& def);
    // def also when a character of the value is not a Unicode scalar value (logged once).
    static std::wstring GetWString(const std::string& name, const std::string& path, const std::wstring& def);
    // False, out untouched, when the value is missing.
    static bool GetBinary(const std::string& name, const std::string& path, std::vector<char>& out);
    // out = the value read as a decimal int, non-zero meaning true; out = def when the value is
    // missing or unreadable. The result tells whether the stored value was read.
    static bool GetBool(const std::string& name, const std::string& path, bool def, bool& out);
    // out = the value read as a decimal T; out = def when missing, unreadable or out of range.
    // The result tells whether the stored value was read.
    template <class T>
    static bool GetInt(const std::string& name, const std::string& path, T def, T& out)
    {
        utils::CAutoLock lock(m_mutex);
        const CKRSettingsValue* value = FindValue(name, path);
        if (value && value->ToInt(out))
            return true;
        out = def;
        return false;
    }

    static std::list<std::string> GetSubNameSpaces(const std::string& path);
    static std::list<std::string> GetValuesNames(const std::string& path);

    // The setters create what is missing and then save, unless a transaction is open. They
    // refuse (false, nothing changed) a value name other than ASCII letters, digits and '_',
    // or a path step other than ASCII letters and digits: the file could not carry it back.
    // Result: true inside a transaction, else whether the file was saved.
    static bool SetStdString(const std::string& name, const std::string& path, const std::string& value);
    static bool SetWString(const std::string& name, const std::string& path, const std::wstring& value);
    // Changes the value in memory only; the next save of any kind, or SavePending, writes it.
    // False, nothing changed, for a name or path the setters refuse.
    static bool SetStdStringUnsaved(const std::string& name, const std::string& path, const std::string& value);
    // Writes the file when a change made by SetStdStringUnsaved has not reached it yet (and no
    // transaction is open). False only when that save failed.
    static bool SavePending();
    static void SetBinary(const std::string& name, const std::string& path, const std::vector<char>& value);
    static bool SetBool(const std::string& name, const std::string& path, bool value);
    // Any integer or enumeration type, stored as its decimal number.
    template <class T>
    static bool SetInt(const std::string& name, const std::string& path, T value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "SetInt needs an integer or enumeration type");
        utils::CAutoLock lock(m_mutex);
        CKRSettingsNameSpace* ns = WritableNameSpace(name, path);
        if (!ns)
            return false;
        ns->SetIntValue(name, value);
        return ApplySaveRule();
    }

    // False when the namespace or value is missing; otherwise removes it (its subtree too),
    // saves unless a transaction is open, and returns true.
    static bool RemoveValue(const std::string& name, const std::string& path);
    static bool RemoveNameSpace(const std::string& path);

    // Between the two, this thread's changes stay in memory and Commit saves them once. The
    // store lock is held from StartTransaction to Commit, so another thread's call waits for
    // the Commit and its save is never left out of the file. A second StartTransaction before
    // Commit changes nothing; the one Commit ends the transaction and answers the save.
    static void StartTransaction();
    static bool Commit();

    // Writes the whole tree to a new file beside the settings file and renames it over it;
    // false, and nothing written, after a load that found the file but could not read it.
    // Called with m_mutex held.
    static bool SaveConfiguration();
    // Loads the settings file into the tree; false when it could not be read (not a regular
    // file, larger than 64 MiB or a read error: it is then never written over) or a line was
    // rejected (a copy of the file is then kept with ".bad" appended to its name).
    static bool LoadConfiguration();

    // The loader on its own: reads the settings text at path into root (a namespace "Root"
    // without parent). Returns 0 when every line was accepted or there is no such file, minus
    // the errno when the file exists but cannot be read (or a negative number above every errno
    // when it is not a regular file or is larger than 64 MiB), else the rejection code of the line
    // whose 1-based number is stored in badLine. What was read before that line stays in root.
    // With content given, it receives the bytes of the file.
    static int LoadFile(const std::string& path, CKRSettingsNameSpace* root, size_t& badLine,
                        std::string* content = nullptr);

private:
    static CKRSettingsNameSpace* FindValueNameSpace(const std::string& path);
    static CKRSettingsValue* FindValue(const std::string& name, const std::string& path);
    // The namespace at path, created when missing; null when name or path is refused.
    static CKRSettingsNameSpace* WritableNameSpace(const std::string& name, const std::string& path);
    static bool ApplySaveRule();

    // Line parser. Each returns 0 when the line is accepted, else a rejection code.
    static int HandleString(const std::string& line);
    static int GetNameSpace(const std::string& line, size_t bracket);
    static int GetValueName(const std::string& line, size_t brace);
    static int GetValueBody(const std::string& line, size_t quote, bool firstLine);

    static CKRSettingsNameSpace* m_pRootNameSpace;
    static utils::CAutoSection m_mutex;
    static bool m_bTransactionOpened;
    // How often the open transaction's thread has taken m_mutex for it; Commit releases them.
    static int m_nTransactionLocks;
    // A change is in memory only (SetStdStringUnsaved, or a failed save).
    static bool m_bUnsaved;
    // Set when the file exists but could not be read; the refusal to save is logged once.
    static bool m_bSaveRefused;
    static bool m_bSaveRefusalLogged;
    static std::string m_ConfigFilePath;

    // Loader state: the tree being filled, the namespace opened last and not yet closed, the
    // names of the open tags, and the value that a continuation line extends.
    static CKRSettingsNameSpace* m_pLoadRoot;
    static CKRSettingsNameSpace* m_pCurrentNS;
    static CKRSettingsValue* m_pCurrentValue;
    static std::vector<std::string> m_vecLoadedNS;
};

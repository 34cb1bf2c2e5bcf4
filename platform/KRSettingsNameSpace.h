#pragma once
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/KRSettingsValue.h"

// Replaces every occurrence of from in s by to, left to right, resuming behind the inserted text.
template <class String>
void StringReplace(String& s, const String& from, const String& to)
{
    if (from.empty())
        return;
    for (typename String::size_type pos = s.find(from); pos != String::npos;
         pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// A node of the settings tree: owns its child namespaces and its values, each list kept in
// insertion order (the order of the settings file).
class CKRSettingsNameSpace {
public:
    CKRSettingsNameSpace(const std::string& name, CKRSettingsNameSpace* parent);
    CKRSettingsNameSpace(const CKRSettingsNameSpace&) = delete;
    CKRSettingsNameSpace& operator=(const CKRSettingsNameSpace&) = delete;

    std::string Name() const { return m_strName; }
    CKRSettingsNameSpace* Parent() const { return m_pParent; }
    // The number of ancestors: 0 for the root.
    int NestingLevel() const;

    CKRSettingsNameSpace* FindChildNameSpace(const std::string& name) const;
    // The existing child of that name, or a new one appended.
    CKRSettingsNameSpace* AddChildNameSpace(const std::string& name);

    // A "/"-separated path below this namespace ('\' counts as '/'); an empty step names a
    // child with an empty name and one trailing '/' is ignored. Null when a step is missing.
    CKRSettingsNameSpace* FindNameSpace(const std::string& path);
    // The same walk, creating every missing step.
    CKRSettingsNameSpace* FindNameSpaceAndCreate(const std::string& path);
    CKRSettingsNameSpace* FindNameSpaceRecursive(const std::string& path);
    CKRSettingsNameSpace* FindNameSpaceRecursiveAndCreate(const std::string& path);

    // Unlinks the child and hands it to the caller; null when it is not a child of this one.
    std::unique_ptr<CKRSettingsNameSpace> RemoveChildNameSpace(CKRSettingsNameSpace* child);

    CKRSettingsValue* FindValueByName(const std::string& name) const;
    // Appends a new empty value without looking for one of the same name.
    CKRSettingsValue* AddChildValue(const std::string& name);

    void SetStdStringValue(const std::string& name, const std::string& value);
    void SetWStringValue(const std::string& name, const std::wstring& value);
    void SetBinaryValue(const std::string& name, const std::vector<char>& bytes);
    template <class T>
    void SetIntValue(const std::string& name, T value)
    {
        FindOrAddValue(name)->SetInt(value);
    }

    std::string GetStdStringValue(const std::string& name, const std::string& def) const;
    std::wstring GetWStringValue(const std::string& name, const std::wstring& def) const;
    bool GetBinaryValue(const std::string& name, std::vector<char>& out) const;

    // False when there is no value of that name; otherwise destroys it.
    bool RemoveValue(const std::string& name);

    std::list<std::string> ChildrenNameSpacesNames() const;
    std::list<std::string> ChildrenValuesNames() const;

    // The namespace's block of the settings file.
    void PrintNameSpaceToStream(std::ostream& out) const;

private:
    CKRSettingsValue* FindOrAddValue(const std::string& name);

    CKRSettingsNameSpace* m_pParent;
    std::list<std::unique_ptr<CKRSettingsNameSpace>> m_listNameSpaces;
    std::list<std::unique_ptr<CKRSettingsValue>> m_listValues;
    std::string m_strName;
};

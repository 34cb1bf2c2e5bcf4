/*
 * Implements the settings tree node. Lookups scan the child and value lists by exact name. Path
 * walks split at the first '/' and recurse one step per call. Setters go through FindOrAddValue,
 * so a name is created once and later overwritten. Children and values are owned through
 * unique_ptr lists: erasing an entry destroys it and its whole subtree, while RemoveChildNameSpace
 * moves ownership out instead. PrintNameSpaceToStream writes one tagged block per namespace, with
 * child namespaces before values.
 */
#include "platform/KRSettingsNameSpace.h"

CKRSettingsNameSpace::CKRSettingsNameSpace(const std::string& name, CKRSettingsNameSpace* parent)
    : m_pParent(parent), m_strName(name)
{
}

// Walks the parent pointers up to the root on every call, with nothing cached, so a namespace two
// steps below the root returns 2 after two steps.
int CKRSettingsNameSpace::NestingLevel() const
{
    int level = 0;
    for (const CKRSettingsNameSpace* p = m_pParent; p; p = p->m_pParent)
        ++level;
    return level;
}

CKRSettingsNameSpace* CKRSettingsNameSpace::FindChildNameSpace(const std::string& name) const
{
    for (const auto& child : m_listNameSpaces) {
        if (child->m_strName == name)
            return child.get();
    }
    return nullptr;
}

// Looking first keeps sibling names unique, so FindNameSpaceAndCreate on an existing path reuses
// the nodes instead of appending twins that FindChildNameSpace, which returns the first match,
// would never reach.
CKRSettingsNameSpace* CKRSettingsNameSpace::AddChildNameSpace(const std::string& name)
{
    if (CKRSettingsNameSpace* existing = FindChildNameSpace(name))
        return existing;
    m_listNameSpaces.push_back(std::make_unique<CKRSettingsNameSpace>(name, this));
    return m_listNameSpaces.back().get();
}

CKRSettingsNameSpace* CKRSettingsNameSpace::FindNameSpace(const std::string& path)
{
    // Backslashes are replaced once here so the recursive walk splits on '/' alone; "A\B/C" is
    // walked as "A", "B", "C".
    std::string slashed = path;
    StringReplace(slashed, std::string("\\"), std::string("/"));
    return FindNameSpaceRecursive(slashed);
}

CKRSettingsNameSpace* CKRSettingsNameSpace::FindNameSpaceAndCreate(const std::string& path)
{
    std::string slashed = path;
    StringReplace(slashed, std::string("\\"), std::string("/"));
    return FindNameSpaceRecursiveAndCreate(slashed);
}

CKRSettingsNameSpace* CKRSettingsNameSpace::FindNameSpaceRecursive(const std::string& path)
{
    // For "A/B/", the first call finds "A" and recurses with "B/". There, slash + 1 equals the
    // size, so "B" is returned and the trailing '/' is dropped. For "A//B", the middle step looks
    // for a child named by the empty string.
    const size_t slash = path.find('/');
    CKRSettingsNameSpace* child = FindChildNameSpace(path.substr(0, slash));
    if (!child || slash == std::string::npos || slash + 1 == path.size())
        return child;
    return child->FindNameSpaceRecursive(path.substr(slash + 1));
}

CKRSettingsNameSpace* CKRSettingsNameSpace::FindNameSpaceRecursiveAndCreate(const std::string& path)
{
    // AddChildNameSpace never yields null, so every step exists after the walk; an empty step
    // creates a child with an empty name.
    const size_t slash = path.find('/');
    CKRSettingsNameSpace* child = AddChildNameSpace(path.substr(0, slash));
    if (slash == std::string::npos || slash + 1 == path.size())
        return child;
    return child->FindNameSpaceRecursiveAndCreate(path.substr(slash + 1));
}

std::unique_ptr<CKRSettingsNameSpace> CKRSettingsNameSpace::RemoveChildNameSpace(CKRSettingsNameSpace* child)
{
    for (auto it = m_listNameSpaces.begin(); it != m_listNameSpaces.end(); ++it) {
        if (it->get() == child) {
            // Ownership leaves the list before erase, so erasing the emptied slot destroys
            // nothing. Clearing m_pParent makes the detached node count as a root, with
            // NestingLevel 0.
            std::unique_ptr<CKRSettingsNameSpace> unlinked = std::move(*it);
            m_listNameSpaces.erase(it);
            unlinked->m_pParent = nullptr;
            return unlinked;
        }
    }
    return nullptr;
}

CKRSettingsValue* CKRSettingsNameSpace::FindValueByName(const std::string& name) const
{
    for (const auto& value : m_listValues) {
        if (value->Name() == name)
            return value.get();
    }
    return nullptr;
}

// FindValueByName returns the first match, so a value appended under a name already present is
// listed and printed but not found by name.
CKRSettingsValue* CKRSettingsNameSpace::AddChildValue(const std::string& name)
{
    m_listValues.push_back(std::make_unique<CKRSettingsValue>(name, this));
    return m_listValues.back().get();
}

// Every setter goes through here, so setting an existing name overwrites its bytes in place and
// keeps its position in the file order.
CKRSettingsValue* CKRSettingsNameSpace::FindOrAddValue(const std::string& name)
{
    CKRSettingsValue* value = FindValueByName(name);
    return value ? value : AddChildValue(name);
}

void CKRSettingsNameSpace::SetStdStringValue(const std::string& name, const std::string& value)
{
    FindOrAddValue(name)->SetStdString(value);
}

void CKRSettingsNameSpace::SetWStringValue(const std::string& name, const std::wstring& value)
{
    FindOrAddValue(name)->SetWString(value);
}

void CKRSettingsNameSpace::SetBinaryValue(const std::string& name, const std::vector<char>& bytes)
{
    FindOrAddValue(name)->SetBinary(bytes);
}

std::string CKRSettingsNameSpace::GetStdStringValue(const std::string& name, const std::string& def) const
{
    const CKRSettingsValue* value = FindValueByName(name);
    return value ? value->ToStdString() : def;
}

std::wstring CKRSettingsNameSpace::GetWStringValue(const std::string& name, const std::wstring& def) const
{
    const CKRSettingsValue* value = FindValueByName(name);
    return value ? value->ToWString() : def;
}

// out is assigned only when the value exists, so a caller's buffer keeps its content when the
// result is false.
bool CKRSettingsNameSpace::GetBinaryValue(const std::string& name, std::vector<char>& out) const
{
    const CKRSettingsValue* value = FindValueByName(name);
    if (!value)
        return false;
    out = value->ToBinary();
    return true;
}

// Erasing the unique_ptr destroys the value, so a pointer to it obtained earlier from
// FindValueByName dangles afterwards.
bool CKRSettingsNameSpace::RemoveValue(const std::string& name)
{
    for (auto it = m_listValues.begin(); it != m_listValues.end(); ++it) {
        if ((*it)->Name() == name) {
            m_listValues.erase(it);
            return true;
        }
    }
    return false;
}

std::list<std::string> CKRSettingsNameSpace::ChildrenNameSpacesNames() const
{
    std::list<std::string> names;
    for (const auto& child : m_listNameSpaces)
        names.push_back(child->m_strName);
    return names;
}

std::list<std::string> CKRSettingsNameSpace::ChildrenValuesNames() const
{
    std::list<std::string> names;
    for (const auto& value : m_listValues)
        names.push_back(value->Name());
    return names;
}

// Children are written before values, each in list order. The indent is four spaces per ancestor:
// a namespace two below the root gets 8 spaces, and its values, which add 4 themselves, get 12.
void CKRSettingsNameSpace::PrintNameSpaceToStream(std::ostream& out) const
{
    const std::string indent(4 * NestingLevel(), ' ');
    out << indent << '[' << m_strName << "]\n";
    for (const auto& child : m_listNameSpaces)
        child->PrintNameSpaceToStream(out);
    for (const auto& value : m_listValues)
        value->WriteToStream(out);
    out << indent << "[/" << m_strName << "]\n";
}

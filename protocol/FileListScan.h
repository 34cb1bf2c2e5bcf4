#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The attributes of one element, in document order, entities decoded.
class CScannedAttributes {
public:
    // The value of the first attribute of that name; null when there is none.
    const std::string* Find(const char* name) const;

private:
    friend class CFileListScanner;
    std::vector<std::pair<std::string, std::string>> m_Attributes;
    std::size_t m_nUsed = 0;
};

using ListedFileVisit = std::function<void(const CScannedAttributes&)>;

// A device's file list read straight from its text, without building a tree: onFile gets the
// attributes of each File child of the first FileList of the document element Root, in
// document order, exactly as the property tree reader would give them. Only the plain form is
// read here: one document element, elements with attributes and blanks between tags, an XML
// declaration first, and the five named entities. False, with onFile never called, for any
// other text (comments, character data, numeric references, unmatched tags, ...): such a text
// is for the full XML reader, which also judges whether it is well-formed at all.
bool ScanListedFiles(const char* text, std::size_t size, const ListedFileVisit& onFile);

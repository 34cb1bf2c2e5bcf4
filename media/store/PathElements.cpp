/*
 * Splits a path into the text of its elements and builds a key under which paths with the same
 * elements compare equal, whatever doubled slashes they had.
 */
#include "media/store/PathElements.h"

std::vector<std::string> PathElements(const boost::filesystem::path& p)
{
    std::vector<std::string> elements;
    for (const boost::filesystem::path& element : p) {
        const std::string& text = element.string();
        if (!text.empty() && text != ".")
            elements.push_back(text);
    }
    return elements;
}

std::string PathKey(const boost::filesystem::path& p)
{
    // A path with no doubled, leading or trailing '/' is its own key.
    const std::string& text = p.string();
    if (!text.empty() && text.front() != '/' && text.back() != '/' && text.find("//") == std::string::npos)
        return text;
    std::string key;
    for (const boost::filesystem::path& element : p) {
        // No separator is added after an element that already ends in '/', so the root element of
        // "/a//b" is followed by "a", giving "/a/b" rather than "//a/b".
        if (!key.empty() && key.back() != '/')
            key += '/';
        key += element.string();
    }
    return key;
}

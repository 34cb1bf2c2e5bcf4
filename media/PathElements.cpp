/*
 * Splits a path into its element texts, keeping their order and dropping empty and "." elements.
 */
#include "media/PathElements.h"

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

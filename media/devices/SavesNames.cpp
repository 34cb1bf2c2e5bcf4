/*
 * Maps a device's named value to its settings path and value name, following the scheme set out
 * with CSavesKey. It also counts a record's values across the plain and encoded namespaces, which
 * SetSaves uses for its per-device limit.
 */
#include "media/devices/SavesNames.h"

#include <algorithm>

#include "media/devices/SettingsKeys.h"
#include "platform/KRSettings.h"

namespace {

const char kEncodedNameSpace[] = "Encoded/";

bool IsPlainNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A leading 'x', then two lowercase hex digits for each byte. For example, "a b" becomes
// "x612062".
std::string EncodedName(const std::string& name)
{
    static const char digits[] = "0123456789abcdef";
    std::string encoded = "x";
    encoded.reserve(1 + 2 * name.size());
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        encoded += digits[byte >> 4];
        encoded += digits[byte & 0x0F];
    }
    return encoded;
}

} // namespace

CSavesKey SavesKeyFor(const std::string& recordKey, const std::string& name)
{
    const std::string saves = recordKey + STR_SAVESLIST_NS;
    // all_of holds for an empty name, so "" is stored as a plain value name.
    if (std::all_of(name.begin(), name.end(), IsPlainNameChar))
        return CSavesKey{saves, name};
    return CSavesKey{saves + kEncodedNameSpace, EncodedName(name)};
}

size_t CountSaves(const std::string& recordKey)
{
    const std::string saves = recordKey + STR_SAVESLIST_NS;
    // Both namespaces are summed because a name lives in exactly one of them.
    return CKRSettings::GetValuesNames(saves).size() + CKRSettings::GetValuesNames(saves + kEncodedNameSpace).size();
}

/*
 * Encodes bytes as Base64 with '=' padding, and decodes Base64 text, both through one shared
 * alphabet string. Decoding packs each four characters into 24 bits and unpacks whole bytes
 * through AppendGroup.
 */
#include "web/base64.h"

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Joins up to four 6-bit values, most significant first, and appends the given number of bytes.
void AppendGroup(std::string& out, const unsigned char values[4], int bytes)
{
    const unsigned long bits = static_cast<unsigned long>(values[0]) << 18 |
                               static_cast<unsigned long>(values[1]) << 12 |
                               static_cast<unsigned long>(values[2]) << 6 | values[3];
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((bits >> (16 - 8 * i)) & 0xFF);
}

} // namespace

std::string base64_decode(const std::string& encoded)
{
    std::string out;
    unsigned char group[4] = {0, 0, 0, 0};
    int filled = 0;
    for (char c : encoded) {
        const size_t position = base64_chars.find(c);
        // '=' is not in the alphabet, so decoding stops at padding just as at any other foreign
        // character.
        if (position == std::string::npos)
            break;
        group[filled++] = static_cast<unsigned char>(position);
        if (filled == 4) {
            AppendGroup(out, group, 3);
            filled = 0;
        }
    }
    // A single leftover character holds only 6 bits, so it is dropped. For example, "TWE" gives 18
    // bits and decodes to "Ma".
    if (filled >= 2) {
        for (int i = filled; i < 4; ++i)
            group[i] = 0;
        AppendGroup(out, group, filled - 1);
    }
    return out;
}

std::string base64_encode(const unsigned char* bytes, size_t count)
{
    std::string out;
    // Each three bytes, or a final one or two, become four characters, so 4 bytes reserve 8.
    out.reserve((count + 2) / 3 * 4);
    for (size_t at = 0; at < count; at += 3) {
        const size_t left = count - at;
        const unsigned long bits = static_cast<unsigned long>(bytes[at]) << 16 |
                                   (left > 1 ? static_cast<unsigned long>(bytes[at + 1]) << 8 : 0) |
                                   (left > 2 ? bytes[at + 2] : 0);
        out += base64_chars[(bits >> 18) & 0x3F];
        out += base64_chars[(bits >> 12) & 0x3F];
        // Missing bytes read as zero. One byte left gives two characters and "==", two give three
        // characters and "=".
        out += left > 1 ? base64_chars[(bits >> 6) & 0x3F] : '=';
        out += left > 2 ? base64_chars[bits & 0x3F] : '=';
    }
    return out;
}

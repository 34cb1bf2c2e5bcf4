/*
 * Text helpers that keep what a peer sent to one readable, bounded log line.
 */
#include "platform/Log.h"

std::string CKRLog::EscapeControl(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up are kept as they are, so multi-byte UTF-8 passes through; a tab (0x09)
        // becomes \x09.
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string CKRLog::BoundedPeerText(const std::string& text, size_t totalLength)
{
    if (text.size() <= nPeerTextLimit)
        return text;
    // totalLength lets a caller that holds only a prefix report the full length.
    return text.substr(0, nPeerTextLimit) + "... (" + std::to_string(totalLength ? totalLength : text.size()) +
           " bytes)";
}

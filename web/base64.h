#pragma once
#include <string>

// The Base64 alphabet (RFC 4648).
extern const std::string base64_chars;

// Decodes groups of four from the start, stopping at the end, at the first "=" and at the first
// character outside the alphabet; a final group of two or three characters gives one or two bytes.
std::string base64_decode(const std::string& encoded);
// Standard Base64 with "=" padding.
std::string base64_encode(const unsigned char* bytes, size_t count);

#pragma once
#include <cstddef>
#include <string>

// Fills the buffer from the operating system's random source.
void GetOsRandomBytes(void* buffer, size_t size);

// A random (version 4) UUID as 36 lower-case characters, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string GenerateUuidText();
// True for text of that form (any version, lower-case hexadecimal digits).
bool IsUuidText(const std::string& text);

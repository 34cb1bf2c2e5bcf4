#pragma once
#include <vector>

#include "support/CipherReference.h"

namespace cipherref {

// The stored form of data as the settings keep it: the frame of a length word, the data and
// zero fill to a multiple of 16 bytes, AES-128 in CBC from the IV bytes 0 to 15 of the key
// buffer, each block whitened with the CRCs of the buffer's last four words.
Bytes StoredForm(const Bytes& keyBuffer, const Bytes& aesKey, const Bytes& data);

Bytes ToBytes(const std::vector<char>& chars);
std::vector<char> ToChars(const Bytes& bytes);

} // namespace cipherref

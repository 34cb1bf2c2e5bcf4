#pragma once
#include <cstdint>
#include <vector>

#include "cipher/Crypto.h"

// Encryption of the secret values kept in the settings. A value is framed as its length
// (32-bit little-endian), its bytes and zero fill to a multiple of 16 bytes, and the frame is
// encrypted as one unit with AES-128 in CBC with whitening; the stored value is exactly the
// encrypted frame. The key material is a setting of the installation (see Crypter.cpp).
class CCrypter {
public:
    enum eBufferKeyPreset : int32_t {
        eBufferKeyDefault = 0,
        eBufferKeyService = 1,
        eBufferKeyClient = 2,
    };

    static constexpr uint32_t m_nKeySize = 32;
    static constexpr uint32_t m_nMinBlockSize = 16;
    static constexpr uint32_t m_nBufferLengthSize = 4;

    CCrypter() = delete;

    // The encrypted frame; empty when no cipher context can be opened.
    static std::vector<char> EncryptData(const std::vector<char>& data, eBufferKeyPreset preset);
    static std::vector<char> EncryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer);

    // The bytes the value was made from; empty for an empty secret and for a value that is not
    // a whole number of blocks, does not decrypt to a valid length or cannot be decrypted.
    static std::vector<char> DecryptData(const std::vector<char>& data, eBufferKeyPreset preset);
    static std::vector<char> DecryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer);

    // The 32-byte key buffer of a preset; any value but 1 and 2 selects the default preset.
    static std::vector<char> GetKeyBuffer(eBufferKeyPreset preset);
    // The 512-byte raw key block: the key buffer from byte 0, the AES-128 key at bytes 32 to 47.
    // A key buffer longer than 64 bytes ends the process.
    static std::vector<char> PrepareAESKey(const std::vector<char>& bufKey);
    // An AES-128 context in mode 2 keyed from the key buffer, or null.
    static CRYPTO_INFO_t* GetCryptContext(const std::vector<char>& keyBuffer);
    // Encrypts or decrypts data in place as one unit; false, with data unchanged, when no
    // context can be opened.
    static bool PerformCryptOperation(bool encrypt, std::vector<char>& data, const std::vector<char>& keyBuffer);
};

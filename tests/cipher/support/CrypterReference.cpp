/*
 * Builds the expected stored form of data. The data is framed with its little-endian length and
 * zero-filled, CBC-encrypted with OpenSSL's AES-128 using the key buffer's first 16 bytes as IV,
 * then XORed with a pattern from the CRCs of the buffer's words at bytes 16 to 31. ToBytes and
 * ToChars convert between the char and byte vectors the tests use.
 */
#include "support/CrypterReference.h"

#include <openssl/evp.h>

namespace cipherref {

namespace {

uint32_t CrcAt(const Bytes& bytes, size_t offset)
{
    return Crc32(bytes.data() + offset, 4);
}

} // namespace

Bytes StoredForm(const Bytes& keyBuffer, const Bytes& aesKey, const Bytes& data)
{
    // Five data bytes, for example, give a 9-byte frame that the next step pads to 16.
    Bytes frame(4 + data.size(), 0);
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<unsigned char>(data.size() >> (8 * i));
    std::copy(data.begin(), data.end(), frame.begin() + 4);
    frame.resize((frame.size() + 15) / 16 * 16, 0);

    // The 16 spare bytes are output room, and the resize removes them.
    Bytes cbc(frame.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, aesKey.data(), keyBuffer.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int length = 0;
    EVP_EncryptUpdate(ctx, cbc.data(), &length, frame.data(), static_cast<int>(frame.size()));
    EVP_CIPHER_CTX_free(ctx);
    cbc.resize(frame.size());

    const uint32_t w0 = CrcAt(keyBuffer, 16) ^ CrcAt(keyBuffer, 28);
    const uint32_t w1 = CrcAt(keyBuffer, 20) ^ CrcAt(keyBuffer, 24);
    for (size_t i = 0; i < cbc.size(); ++i) {
        // Byte i takes w0 in even words and w1 in odd ones, low byte first: bytes 0-3 from w0, 4-7
        // from w1, 8-11 from w0.
        const uint32_t w = (i / 4) % 2 == 0 ? w0 : w1;
        cbc[i] ^= static_cast<unsigned char>(w >> (8 * (i % 4)));
    }
    return cbc;
}

Bytes ToBytes(const std::vector<char>& chars)
{
    return Bytes(chars.begin(), chars.end());
}

std::vector<char> ToChars(const Bytes& bytes)
{
    return std::vector<char>(bytes.begin(), bytes.end());
}

} // namespace cipherref

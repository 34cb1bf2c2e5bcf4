#include "cipher/Crypter.h"

#include "cipher/Endian.h"
#include "platform/InstallSettings.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Built-in key material, as hexadecimal text. An installation may set other values under the
// same names in "install.cfg", namespace "Install": 16 hex digits for a preset (the eight byte
// values of its key buffer), 32 for the AES-128 key.
// These built-in values must never change: the passwords in existing configuration files were
// encrypted with them.
const char kDefaultCryptKeyName[] = "DefaultCryptKey";
const char kDefaultCryptKey[] = "633D3325FA4E992D";
const char kServiceCryptKeyName[] = "ServiceCryptKey";
const char kServiceCryptKey[] = "49676DAA8804C315";
const char kClientCryptKeyName[] = "ClientCryptKey";
const char kClientCryptKey[] = "13C6F134E9522BB8";
// The AES-128 key, shared by all presets.
const char kAesCryptKeyName[] = "AesCryptKey";
const char kAesCryptKey[] = "20163C7E2E65451B04F503BA25C4E4C5";

constexpr size_t kPresetValues = 8;
constexpr size_t kAesKeySize = 16;
constexpr size_t kMaxKeyBuffer = 64;

void Wipe(std::vector<char>& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Wipes a buffer when it goes out of scope, also when an allocation fails on the way.
class ScopedWipe {
public:
    explicit ScopedWipe(std::vector<char>& bytes) : m_bytes(bytes) {}
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;
    ~ScopedWipe() { Wipe(m_bytes); }

private:
    std::vector<char>& m_bytes;
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The count bytes written as 2 * count hexadecimal digits; false when the text is not that.
bool ParseHex(const std::string& text, size_t count, std::vector<char>& bytes)
{
    if (text.size() != 2 * count)
        return false;
    bytes.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            Wipe(bytes);
            return false;
        }
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return true;
}

// The installation's value of one item of key material; a value that is not count bytes of
// hexadecimal text gives the built-in one, so that stored values stay readable.
std::vector<char> KeyMaterial(const char* name, const char* builtIn, size_t count)
{
    std::string text = CInstallSettings::GetStdString(name, builtIn);
    std::vector<char> bytes;
    const bool configured = ParseHex(text, count, bytes);
    OPENSSL_cleanse(text.data(), text.size());
    if (!configured)
        ParseHex(builtIn, count, bytes);
    return bytes;
}

}

std::vector<char> CCrypter::GetKeyBuffer(eBufferKeyPreset preset)
{
    std::vector<char> values;
    switch (preset) {
    case eBufferKeyService:
        values = KeyMaterial(kServiceCryptKeyName, kServiceCryptKey, kPresetValues);
        break;
    case eBufferKeyClient:
        values = KeyMaterial(kClientCryptKeyName, kClientCryptKey, kPresetValues);
        break;
    default:
        values = KeyMaterial(kDefaultCryptKeyName, kDefaultCryptKey, kPresetValues);
        break;
    }
    ScopedWipe wipeValues(values);

    // Each value as a little-endian 32-bit word.
    std::vector<char> keyBuffer(m_nKeySize, 0);
    for (size_t i = 0; i < kPresetValues; ++i)
        keyBuffer[4 * i] = values[i];
    return keyBuffer;
}

std::vector<char> CCrypter::PrepareAESKey(const std::vector<char>& bufKey)
{
    if (bufKey.size() > kMaxKeyBuffer) {
        std::fputs("Crypter: assertion \"bufKey.size() <= 64\" failed\n", stderr);
        std::abort();
    }
    std::vector<char> aesKey = KeyMaterial(kAesCryptKeyName, kAesCryptKey, kAesKeySize);
    ScopedWipe wipeAesKey(aesKey);

    std::vector<char> block(KEY_BLOCK_SIZE, 0);
    if (!bufKey.empty())
        std::memcpy(block.data(), bufKey.data(), bufKey.size());
    std::memcpy(block.data() + m_nKeySize, aesKey.data(), kAesKeySize);
    return block;
}

CRYPTO_INFO_t* CCrypter::GetCryptContext(const std::vector<char>& keyBuffer)
{
    std::vector<char> block = PrepareAESKey(keyBuffer);
    ScopedWipe wipeBlock(block);

    CRYPTAPI_GUID algorithm = GUID_ENCRYPTION_AES128;
    int32_t mode = CRYPTAPI_MODE_CBC;
    CRYPTO_INFO_t* context = nullptr;
    const int32_t result = CryptApiOpen(&algorithm, nullptr, &mode, nullptr, 0,
                                        reinterpret_cast<unsigned char*>(block.data()), &context);
    if (result == CRYPTAPI_OK || result == CRYPTAPI_OK_WEAK_KEY)
        return context;
    return nullptr;
}

bool CCrypter::PerformCryptOperation(bool encrypt, std::vector<char>& data, const std::vector<char>& keyBuffer)
{
    if (data.size() > UINT32_MAX)
        return false;
    CRYPTO_INFO_t* context = GetCryptContext(keyBuffer);
    if (context == nullptr)
        return false;

    auto* buffer = reinterpret_cast<unsigned char*>(data.data());
    const auto length = static_cast<uint32_t>(data.size());
    const int32_t flags = CRYPTAPI_FLAG_UNIT_IV | CRYPTAPI_FLAG_PARTIAL_UNITS;
    if (encrypt)
        CryptApiEncryptBuffer(buffer, length, length, 0, flags, context);
    else
        CryptApiDecryptBuffer(buffer, length, length, 0, flags, context);
    CryptApiClose(context);
    return true;
}

std::vector<char> CCrypter::EncryptData(const std::vector<char>& data, eBufferKeyPreset preset)
{
    std::vector<char> keyBuffer = GetKeyBuffer(preset);
    ScopedWipe wipeKey(keyBuffer);
    return EncryptData(data, keyBuffer);
}

std::vector<char> CCrypter::EncryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer)
{
    // The frame length must fit the 32-bit length of a buffer operation.
    if (data.size() > UINT32_MAX - m_nBufferLengthSize - m_nMinBlockSize)
        return {};

    const size_t used = m_nBufferLengthSize + data.size();
    std::vector<char> frame((used + m_nMinBlockSize - 1) / m_nMinBlockSize * m_nMinBlockSize, 0);
    LE32Store(static_cast<uint32_t>(data.size()), reinterpret_cast<unsigned char*>(frame.data()));
    if (!data.empty())
        std::memcpy(frame.data() + m_nBufferLengthSize, data.data(), data.size());

    if (!PerformCryptOperation(true, frame, keyBuffer)) {
        Wipe(frame);
        return {};
    }
    return frame;
}

std::vector<char> CCrypter::DecryptData(const std::vector<char>& data, eBufferKeyPreset preset)
{
    std::vector<char> keyBuffer = GetKeyBuffer(preset);
    ScopedWipe wipeKey(keyBuffer);
    return DecryptData(data, keyBuffer);
}

std::vector<char> CCrypter::DecryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer)
{
    // A stored value is always whole blocks; anything else would leave bytes undecrypted.
    if (data.size() < m_nMinBlockSize || data.size() % m_nMinBlockSize != 0)
        return {};

    std::vector<char> frame(data);
    ScopedWipe wipeFrame(frame);
    if (!PerformCryptOperation(false, frame, keyBuffer))
        return {};

    const uint32_t length = LE32Load(reinterpret_cast<const unsigned char*>(frame.data()));
    if (length == 0 || length > frame.size() - m_nBufferLengthSize)
        return {};
    const auto begin = frame.begin() + m_nBufferLengthSize;
    return std::vector<char>(begin, begin + length);
}

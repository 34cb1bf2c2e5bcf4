#include "cipher/Crypto.h"

#include "cipher/Aeskey.h"
#include "cipher/Crc.h"
#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

const Cipher Ciphers[] = {
    {1, 16, 32, 488},   // AES-256
    {2, 16, 24, 488},   // AES-192
    {3, 16, 16, 488},   // AES-128
    {4, 8, 56, 4168},   // Blowfish
    {5, 8, 16, 128},    // CAST-128
    {9, 8, 7, 128},     // DES
    {6, 16, 32, 560},   // Serpent
    {7, 8, 24, 384},    // Triple DES
    {8, 16, 32, 4288},  // Twofish
    {0, 0, 0, 0},
};

const EncryptionAlgorithm EncryptionAlgorithms[] = {
    {{}, {0}, {0}},
    {GUID_ENCRYPTION_AES256, {1, 0}, {5, 1, 2, 0}},
    {GUID_ENCRYPTION_AES192, {2, 0}, {5, 1, 2, 0}},
    {GUID_ENCRYPTION_AES128, {3, 0}, {5, 1, 2, 0}},
    {GUID_ENCRYPTION_BLOWFISH, {4, 0}, {1, 2, 0}},
    {GUID_ENCRYPTION_CAST, {5, 0}, {1, 2, 0}},
    {GUID_ENCRYPTION_SERPENT, {6, 0}, {1, 2, 0}},
    {GUID_ENCRYPTION_TRIPLEDES, {7, 0}, {1, 2, 0}},
    {GUID_ENCRYPTION_TWOFISH, {8, 0}, {1, 2, 0}},
    {GUID_ENCRYPTION_TWOFISH_AES, {8, 1, 0}, {1, 3, 0}},
    {GUID_ENCRYPTION_SERPENT_TWOFISH_AES, {6, 8, 1, 0}, {5, 1, 3, 0}},
    {GUID_ENCRYPTION_AES_SERPENT, {1, 6, 0}, {1, 3, 0}},
    {GUID_ENCRYPTION_AES_TWOFISH_SERPENT, {1, 8, 6, 0}, {1, 3, 0}},
    {GUID_ENCRYPTION_SERPENT_TWOFISH, {6, 8, 0}, {1, 3, 0}},
    {GUID_ENCRYPTION_BLOWFISH_AES, {4, 1, 0}, {4, 0}},
    {GUID_ENCRYPTION_SERPENT_BLOWFISH_AES, {6, 4, 1, 0}, {4, 0}},
    {{}, {0}, {0}},
};

namespace {

constexpr int32_t kAlgorithmRows = sizeof(EncryptionAlgorithms) / sizeof(EncryptionAlgorithms[0]);

const EncryptionAlgorithm* EARow(int32_t ea)
{
    if (ea < 1 || ea >= kAlgorithmRows - 1)
        return nullptr;
    return &EncryptionAlgorithms[ea];
}

bool SameGuid(const CRYPTAPI_GUID& a, const CRYPTAPI_GUID& b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

// Overwrites with 0xFF bytes, then zero bytes, in a way the compiler keeps.
void Burn(void* data, size_t size)
{
    std::memset(data, 0xFF, size);
    OPENSSL_cleanse(data, size);
}

bool IsAes(int32_t cipher)
{
    return cipher >= 1 && cipher <= 3;
}

// Position of the cipher's schedule inside the context's schedule area.
size_t ScheduleOffset(int32_t ea, int32_t cipher)
{
    size_t offset = 0;
    for (int32_t c = EAGetFirstCipher(ea); c != 0 && c != cipher; c = EAGetNextCipher(ea, c))
        offset += CipherGetKeyScheduleSize(c);
    return offset;
}

// IV and whitening block of one CBC pass with block size b.
struct CbcChain {
    unsigned char iv[16];
    unsigned char whitening[16];
    bool whiten;

    ~CbcChain() { OPENSSL_cleanse(this, sizeof(*this)); }
};

void InitSectorIVAndWhitening(uint64_t unit, int32_t b, unsigned char* iv, const unsigned char* seed,
                              uint32_t* whitening)
{
    uint32_t t[8];
    for (int i = 0; i < 8; ++i)
        t[i] = LE32Load(seed + 4 * i) ^ static_cast<uint32_t>(i % 2 == 0 ? unit : unit >> 32);
    if (b == 16) {
        for (int i = 0; i < 4; ++i)
            LE32Store(t[i], iv + 4 * i);
        whitening[0] = crc32int(&t[4]) ^ crc32int(&t[7]);
        whitening[1] = crc32int(&t[5]) ^ crc32int(&t[6]);
    } else {
        for (int i = 0; i < 2; ++i)
            LE32Store(t[i], iv + 4 * i);
        whitening[0] = crc32int(&t[2]) ^ crc32int(&t[5]);
        whitening[1] = crc32int(&t[3]) ^ crc32int(&t[4]);
    }
    OPENSSL_cleanse(t, sizeof(t));
}

void InitChain(CbcChain& chain, int32_t b, uint64_t unit, int32_t flags, const unsigned char* seed)
{
    chain.whiten = (flags & CRYPTAPI_FLAG_NO_WHITENING) == 0;
    uint32_t words[2];
    if (chain.whiten && (flags & CRYPTAPI_FLAG_UNIT_IV)) {
        InitSectorIVAndWhitening(unit, b, chain.iv, seed, words);
    } else {
        std::memcpy(chain.iv, seed, b);
        words[0] = LE32Load(seed + 8);
        words[1] = LE32Load(seed + 12);
    }
    for (int32_t i = 0; i < b; i += 8) {
        LE32Store(words[0], chain.whitening + i);
        LE32Store(words[1], chain.whitening + i + 4);
    }
    OPENSSL_cleanse(words, sizeof(words));
}

// Every block through the algorithm's ciphers, first to last, with ks the whole schedule area;
// or through one cipher alone, with ks that cipher's schedule.
void EncipherChained(unsigned char* block, int32_t ea, int32_t cipher, const unsigned char* ks)
{
    if (cipher != 0) {
        EncipherBlock(cipher, block, ks);
        return;
    }
    for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
        EncipherBlock(c, block, ks + ScheduleOffset(ea, c));
}

void DecipherChained(unsigned char* block, int32_t ea, int32_t cipher, const unsigned char* ks)
{
    if (cipher != 0) {
        DecipherBlock(cipher, block, ks);
        return;
    }
    for (int32_t c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c))
        DecipherBlock(c, block, ks + ScheduleOffset(ea, c));
}

// CBC with optional whitening over the n / b whole blocks of a unit. cipher 0 passes every
// block through all ciphers of the algorithm (ks as for EncipherChained).
void EncryptBufferCBC(unsigned char* data, uint32_t n, int32_t b, CbcChain& chain, int32_t ea,
                      int32_t cipher, const unsigned char* ks)
{
    for (uint32_t pos = 0; pos + b <= n; pos += b) {
        unsigned char* block = data + pos;
        for (int32_t j = 0; j < b; ++j)
            block[j] ^= chain.iv[j];
        EncipherChained(block, ea, cipher, ks);
        if (chain.whiten) {
            std::memcpy(chain.iv, block, b);
            for (int32_t j = 0; j < b; ++j)
                block[j] ^= chain.whitening[j];
        }
    }
}

void DecryptBufferCBC(unsigned char* data, uint32_t n, int32_t b, CbcChain& chain, int32_t ea,
                      int32_t cipher, const unsigned char* ks)
{
    unsigned char next[16];
    for (uint32_t pos = 0; pos + b <= n; pos += b) {
        unsigned char* block = data + pos;
        if (chain.whiten) {
            for (int32_t j = 0; j < b; ++j)
                block[j] ^= chain.whitening[j];
            std::memcpy(next, block, b);
        }
        DecipherChained(block, ea, cipher, ks);
        for (int32_t j = 0; j < b; ++j)
            block[j] ^= chain.iv[j];
        if (chain.whiten)
            std::memcpy(chain.iv, next, b);
    }
    OPENSSL_cleanse(next, sizeof(next));
}

void TransformUnit(bool encrypt, unsigned char* data, uint32_t n, uint64_t unit, int32_t flags,
                   const CRYPTO_INFO_t* ci)
{
    const int32_t ea = ci->ea;
    CbcChain chain;
    switch (ci->mode) {
    case CRYPTAPI_MODE_CBC_CASCADE: {
        const int32_t b = CipherGetBlockSize(EAGetFirstCipher(ea));
        InitChain(chain, b, unit, flags, ci->k2);
        if (encrypt)
            EncryptBufferCBC(data, n, b, chain, ea, 0, ci->ks);
        else
            DecryptBufferCBC(data, n, b, chain, ea, 0, ci->ks);
        break;
    }
    case CRYPTAPI_MODE_CBC:
    case CRYPTAPI_MODE_CBC_PER_CIPHER:
        if (encrypt) {
            for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
                const int32_t b = CipherGetBlockSize(c);
                InitChain(chain, b, unit, flags, ci->k2);
                EncryptBufferCBC(data, n, b, chain, ea, c, ci->ks + ScheduleOffset(ea, c));
            }
        } else {
            for (int32_t c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c)) {
                const int32_t b = CipherGetBlockSize(c);
                InitChain(chain, b, unit, flags, ci->k2);
                DecryptBufferCBC(data, n, b, chain, ea, c, ci->ks + ScheduleOffset(ea, c));
            }
        }
        break;
    default:
        // No mode, or a mode whose set-up is not available: no context carries it.
        break;
    }
}

void CryptBuffer(bool encrypt, unsigned char* buffer, uint32_t length, uint32_t unitSize,
                 int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* ci)
{
    if (buffer == nullptr || ci == nullptr)
        return;
    const uint32_t bs = static_cast<uint32_t>(CipherGetBlockSize(EAGetFirstCipher(ci->ea)));
    if (bs == 0)
        return;
    if (unitSize < bs)
        unitSize = 512;

    // Unit numbers are unsigned 32-bit values; the upper half of the 64-bit number stays 0.
    uint32_t unit = static_cast<uint32_t>(startUnit);
    if (flags & CRYPTAPI_FLAG_PARTIAL_UNITS) {
        unitSize -= unitSize % bs;
        if (length < bs)
            return;
        length -= length % bs;
        for (uint32_t pos = 0; pos < length; ++unit) {
            const uint32_t n = length - pos < unitSize ? length - pos : unitSize;
            TransformUnit(encrypt, buffer + pos, n, unit, flags, ci);
            pos += n;
        }
    } else {
        const uint32_t n = unitSize - unitSize % bs;
        const uint32_t units = length / unitSize;
        for (uint32_t k = 0; k < units; ++k, ++unit)
            TransformUnit(encrypt, buffer + static_cast<size_t>(k) * unitSize, n, unit, flags, ci);
    }
}

// Keys a context from 256 bytes of key material laid out as a raw key block.
int32_t KeyContext(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, const unsigned char* material)
{
    ci->ea = ea;
    ci->mode = mode;
    const unsigned char* keys = material;
    if (mode != CRYPTAPI_MODE_XTS) {
        std::memcpy(ci->k2, material, IV_SEED_SIZE);
        keys = material + IV_SEED_SIZE;
    }
    const int32_t result = EAInit(ea, keys, ci->ks);
    if (result > CRYPTAPI_OK_WEAK_KEY)
        return result;
    if (mode == CRYPTAPI_MODE_XTS) {
        const int32_t ks = EAGetKeySize(ea);
        std::memcpy(ci->k2, material + ks, ks);
    }
    if (!EAInitMode(ci))
        return CRYPTAPI_ERR_MODE_INIT;
    return result;
}

}

const Cipher* CipherGet(int32_t cipher)
{
    for (const Cipher* row = Ciphers; row->Id != 0; ++row)
        if (row->Id == cipher)
            return row;
    return nullptr;
}

int32_t CipherGetBlockSize(int32_t cipher)
{
    const Cipher* row = CipherGet(cipher);
    return row ? row->BlockSize : 0;
}

int32_t CipherGetKeySize(int32_t cipher)
{
    const Cipher* row = CipherGet(cipher);
    return row ? row->KeySize : 0;
}

int32_t CipherGetKeyScheduleSize(int32_t cipher)
{
    const Cipher* row = CipherGet(cipher);
    return row ? row->KeyScheduleSize : 0;
}

int32_t EAGetFirst()
{
    return 1;
}

int32_t EAGetNext(int32_t ea)
{
    const EncryptionAlgorithm* next = EARow(ea + 1);
    return (ea >= 0 && next && next->Ciphers[0] != 0) ? ea + 1 : 0;
}

int32_t EAGetCount()
{
    int32_t count = 0;
    for (int32_t ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea))
        ++count;
    return count;
}

int32_t GetEaByGuid(const CRYPTAPI_GUID* identifier)
{
    if (identifier == nullptr)
        return 0;
    for (int32_t ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea))
        if (SameGuid(EncryptionAlgorithms[ea].Guid, *identifier))
            return ea;
    return 0;
}

int32_t GetPkcsByGuid(const CRYPTAPI_GUID* identifier)
{
    if (identifier == nullptr)
        return 0;
    if (SameGuid(*identifier, GUID_HASH_RIPEMD160))
        return CRYPTAPI_PRF_RIPEMD160;
    if (SameGuid(*identifier, GUID_HASH_SHA1))
        return CRYPTAPI_PRF_SHA1;
    if (SameGuid(*identifier, GUID_HASH_WHIRLPOOL))
        return CRYPTAPI_PRF_WHIRLPOOL;
    return 0;
}

int32_t EAGetFirstMode(int32_t ea)
{
    const EncryptionAlgorithm* row = EARow(ea);
    return row ? row->Modes[0] : 0;
}

int32_t EAGetNextMode(int32_t ea, int32_t mode)
{
    const EncryptionAlgorithm* row = EARow(ea);
    if (row == nullptr || mode == 0)
        return 0;
    for (int i = 0; i < 3 && row->Modes[i] != 0; ++i)
        if (row->Modes[i] == mode)
            return row->Modes[i + 1];
    return 0;
}

int32_t EAIsModeSupported(int32_t ea, int32_t mode)
{
    const EncryptionAlgorithm* row = EARow(ea);
    if (row == nullptr || mode == 0)
        return 0;
    for (int i = 0; i < 4 && row->Modes[i] != 0; ++i)
        if (row->Modes[i] == mode)
            return 1;
    return 0;
}

int32_t EAGetCipherCount(int32_t ea)
{
    const EncryptionAlgorithm* row = EARow(ea);
    int32_t count = 0;
    while (row && count < 4 && row->Ciphers[count] != 0)
        ++count;
    return count;
}

int32_t EAGetFirstCipher(int32_t ea)
{
    const EncryptionAlgorithm* row = EARow(ea);
    return row ? row->Ciphers[0] : 0;
}

int32_t EAGetLastCipher(int32_t ea)
{
    const int32_t count = EAGetCipherCount(ea);
    return count ? EncryptionAlgorithms[ea].Ciphers[count - 1] : 0;
}

int32_t EAGetNextCipher(int32_t ea, int32_t cipher)
{
    const int32_t count = EAGetCipherCount(ea);
    for (int32_t i = 0; cipher != 0 && i < count; ++i)
        if (EncryptionAlgorithms[ea].Ciphers[i] == cipher)
            return EncryptionAlgorithms[ea].Ciphers[i + 1];
    return 0;
}

int32_t EAGetPreviousCipher(int32_t ea, int32_t cipher)
{
    const int32_t count = EAGetCipherCount(ea);
    for (int32_t i = 1; cipher != 0 && i < count; ++i)
        if (EncryptionAlgorithms[ea].Ciphers[i] == cipher)
            return EncryptionAlgorithms[ea].Ciphers[i - 1];
    return 0;
}

int32_t EAGetKeySize(int32_t ea)
{
    int32_t size = 0;
    for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
        size += CipherGetKeySize(c);
    return size;
}

int32_t EAGetKeyScheduleSize(int32_t ea)
{
    int32_t size = 0;
    for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
        size += CipherGetKeyScheduleSize(c);
    return size;
}

int32_t EAGetLargestKey()
{
    int32_t largest = 0;
    for (int32_t ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea))
        if (EAGetKeySize(ea) > largest)
            largest = EAGetKeySize(ea);
    return largest;
}

int32_t EAGetLargestKeyForMode(int32_t mode)
{
    int32_t largest = 0;
    for (int32_t ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea))
        if (EAIsModeSupported(ea, mode) && EAGetKeySize(ea) > largest)
            largest = EAGetKeySize(ea);
    return largest;
}

int32_t CipherInit(int32_t cipher, const unsigned char* key, unsigned char* ks)
{
    if (IsAes(cipher)) {
        const int keySize = CipherGetKeySize(cipher);
        auto* enc = reinterpret_cast<aes_encrypt_ctx*>(ks);
        auto* dec = reinterpret_cast<aes_decrypt_ctx*>(ks + sizeof(aes_encrypt_ctx));
        if (aes_encrypt_key(key, keySize, enc) != 0 || aes_decrypt_key(key, keySize, dec) != 0)
            return CRYPTAPI_ERR_UNSUPPORTED;
        return CRYPTAPI_OK;
    }
    // Blowfish, CAST-128, Serpent, Triple DES, Twofish and DES have no key set-up yet.
    return CRYPTAPI_ERR_UNSUPPORTED;
}

// Only AES has a key set-up so far, so no context holds a schedule of another cipher.
void EncipherBlock(int32_t cipher, void* data, const void* ks)
{
    if (!IsAes(cipher))
        return;
    auto* block = static_cast<unsigned char*>(data);
    aes_encrypt(block, block, static_cast<const aes_encrypt_ctx*>(ks));
}

void DecipherBlock(int32_t cipher, void* data, const void* ks)
{
    if (!IsAes(cipher))
        return;
    auto* block = static_cast<unsigned char*>(data);
    const auto* schedule = static_cast<const unsigned char*>(ks) + sizeof(aes_encrypt_ctx);
    aes_decrypt(block, block, reinterpret_cast<const aes_decrypt_ctx*>(schedule));
}

void EncipherBlocks(int32_t cipher, void* data, const void* ks, size_t count)
{
    const size_t b = static_cast<size_t>(CipherGetBlockSize(cipher));
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; b != 0 && i < count; ++i)
        EncipherBlock(cipher, bytes + i * b, ks);
}

void DecipherBlocks(int32_t cipher, void* data, const void* ks, size_t count)
{
    const size_t b = static_cast<size_t>(CipherGetBlockSize(cipher));
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; b != 0 && i < count; ++i)
        DecipherBlock(cipher, bytes + i * b, ks);
}

int32_t EAInit(int32_t ea, const unsigned char* key, unsigned char* ks)
{
    if (EAGetFirstCipher(ea) == 0)
        return CRYPTAPI_ERR_UNSUPPORTED;
    int32_t result = CRYPTAPI_OK;
    for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        const int32_t r = CipherInit(c, key, ks);
        if (r == CRYPTAPI_ERR_UNSUPPORTED)
            return r;
        if (r == CRYPTAPI_OK_WEAK_KEY)
            result = CRYPTAPI_OK_WEAK_KEY;
        key += CipherGetKeySize(c);
        ks += CipherGetKeyScheduleSize(c);
    }
    return result;
}

int32_t EAInitMode(CRYPTO_INFO_t* ci)
{
    switch (ci->mode) {
    case CRYPTAPI_MODE_LRW:
    case CRYPTAPI_MODE_XTS:
        // LRW tables and XTS secondary key schedules are not available yet.
        return 0;
    case CRYPTAPI_MODE_CBC_CASCADE: {
        // Every block passes all ciphers, so they must share one block size.
        const int32_t b = CipherGetBlockSize(EAGetFirstCipher(ci->ea));
        for (int32_t c = EAGetFirstCipher(ci->ea); c != 0; c = EAGetNextCipher(ci->ea, c))
            if (CipherGetBlockSize(c) != b)
                return 0;
        return 1;
    }
    default:
        return 1;
    }
}

bool DetectWeakSecondaryKey(const unsigned char* key, int32_t length)
{
    if (length <= 0)
        return true;
    const int32_t threshold = length == 16 ? 39 : 15;
    int32_t ones = 0;
    int32_t zeros = 0;
    int32_t run = 0;
    int previous = -1;
    for (int32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const int value = (key[i] >> bit) & 1;
            if (value)
                ++ones;
            else
                ++zeros;
            run = value == previous ? run + 1 : 1;
            previous = value;
            if (run > 23)
                return true;
        }
    }
    return ones < threshold || zeros < threshold;
}

int32_t CryptApiOpen(CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode,
                     const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
                     CRYPTO_INFO_t** context)
{
    if (context == nullptr)
        return CRYPTAPI_ERR_PARAMETER;
    *context = nullptr;
    if (algorithmId == nullptr || mode == nullptr || block == nullptr)
        return CRYPTAPI_ERR_PARAMETER;
    if (*mode < CRYPTAPI_MODE_NONE || *mode > CRYPTAPI_MODE_XTS)
        return CRYPTAPI_ERR_PARAMETER;

    int32_t ea = 0;
    if (pwd != nullptr) {
        if (pwdLength < 1 || pwdLength > 64 || prfId == nullptr)
            return CRYPTAPI_ERR_PARAMETER;
    } else if (pwdLength != 0 || *mode == CRYPTAPI_MODE_NONE) {
        return CRYPTAPI_ERR_PARAMETER;
    }
    if (pwd == nullptr || *mode != CRYPTAPI_MODE_NONE) {
        ea = GetEaByGuid(algorithmId);
        if (ea == 0)
            return CRYPTAPI_ERR_UNSUPPORTED;
    }

    auto* ci = static_cast<CRYPTO_INFO_t*>(std::calloc(1, sizeof(CRYPTO_INFO_t)));
    if (ci == nullptr)
        return CRYPTAPI_ERR_NO_MEMORY;

    if (pwd != nullptr) {
        // Key headers need the password key derivation, which is not available yet.
        CryptApiClose(ci);
        return CRYPTAPI_ERR_UNSUPPORTED;
    }

    unsigned char material[KEY_MATERIAL_SIZE];
    std::memcpy(material, block, sizeof(material));
    const int32_t result = KeyContext(ci, ea, *mode, material);
    Burn(material, sizeof(material));
    if (result > CRYPTAPI_OK_WEAK_KEY) {
        CryptApiClose(ci);
        return result;
    }
    *context = ci;
    return result;
}

void CryptApiClose(CRYPTO_INFO_t* context)
{
    if (context == nullptr)
        return;
    Burn(context, sizeof(*context));
    std::free(context);
}

void CryptApiEncryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context)
{
    CryptBuffer(true, buffer, length, unitSize, startUnit, flags, context);
}

void CryptApiDecryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context)
{
    CryptBuffer(false, buffer, length, unitSize, startUnit, flags, context);
}

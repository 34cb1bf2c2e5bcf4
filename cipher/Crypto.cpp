/*
 * Opens cipher contexts and encrypts or decrypts buffers in place, unit by unit, in LRW, XTS,
 * cascaded CBC or per-cipher CBC. CryptApiOpen checks its parameters, allocates a zeroed context
 * and keys it through KeyContext or the key-header functions. CryptApiEncryptBuffer and
 * CryptApiDecryptBuffer go through CryptBuffer, which cuts the buffer into units, and
 * TransformUnit dispatches each unit on the context's mode. An algorithm may chain several
 * ciphers, each with its schedule at a computed offset in ks, and decryption walks the chain from
 * last to first. CryptApiClose burns and frees the context.
 */
#include "cipher/Crypto.h"

#include "cipher/Crc.h"
#include "cipher/CryptoHeader.h"
#include "cipher/CryptoInternal.h"
#include "cipher/Endian.h"
#include "cipher/GfMul.h"
#include "cipher/Xts.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

// Fills with 0xFF, then calls OPENSSL_cleanse, whose writes are not optimized away; used for the
// raw key copy and for the whole context before release.
void Burn(void* data, size_t size)
{
    std::memset(data, 0xFF, size);
    OPENSSL_cleanse(data, size);
}

// The offset is the sum of the slot sizes of all ciphers before cipher in the algorithm's order.
// For a chain A, B, C the offset of C is slot(A) + slot(B); a cipher outside the chain, or 0,
// gives the total of all slots.
size_t ScheduleOffset(int32_t ea, int32_t cipher)
{
    size_t offset = 0;
    for (int32_t c = EAGetFirstCipher(ea); c != 0 && c != cipher; c = EAGetNextCipher(ea, c))
        offset += CipherGetScheduleSlotSize(c);
    return offset;
}

namespace {

// IV and whitening block of one CBC pass with block size b.
struct CbcChain {
    // The running CBC vector; only b bytes are used, and 16 covers the largest block size.
    unsigned char iv[16];
    // Two 32-bit words repeated across b bytes and XOR-ed onto each enciphered block.
    unsigned char whitening[16];
    bool whiten;

    // Wipes the IV and whitening whenever a chain leaves scope.
    ~CbcChain() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// Derives the per-unit IV and whitening from the 32-byte seed by XOR-ing each seed word with the
// low 32 bits of unit at even positions and the high 32 bits at odd ones. A 16-byte block takes
// four words as the IV and folds the other four into two whitening words through CRC. An 8-byte
// block takes two words as the IV and uses words 2 to 5 for the whitening.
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
    // The unit number enters only with both whitening and a per-unit IV. Otherwise the IV and
    // whitening come straight from the seed, with the whitening words taken from bytes 8 to 15.
    if (chain.whiten && (flags & CRYPTAPI_FLAG_UNIT_IV)) {
        InitSectorIVAndWhitening(unit, b, chain.iv, seed, words);
    } else {
        std::memcpy(chain.iv, seed, b);
        words[0] = LE32Load(seed + 8);
        words[1] = LE32Load(seed + 12);
    }
    // The word pair repeats every 8 bytes: once for b = 8 and twice for b = 16.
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
    // Encryption runs the chain from first to last, and DecipherChained walks it from last to
    // first, so each cipher removes its own layer in reverse order.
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
    // Only whole blocks are processed; a tail of n % b bytes is left as it is.
    for (uint32_t pos = 0; pos + b <= n; pos += b) {
        unsigned char* block = data + pos;
        for (int32_t j = 0; j < b; ++j)
            block[j] ^= chain.iv[j];
        EncipherChained(block, ea, cipher, ks);
        // The next block chains on the enciphered block before whitening, which DecryptBufferCBC
        // mirrors by saving each block after removing the whitening.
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
            // The block is saved before it is deciphered in place, because this unwhitened
            // ciphertext is the IV of the next block.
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

// Data units of 512 bytes in one unit: a unit larger than 512 bytes starts at data unit
// U * ceil(u / 512), so that no two units share a tweak.
uint64_t FirstDataUnit(uint64_t unit, uint32_t u)
{
    // Example: u = 1024 and unit 3 give data unit 6, so unit 3 covers data units 6 and 7 and unit
    // 4 starts at 8; units of up to 512 bytes keep their own number.
    return u > 512 ? unit * ((u + 511) / 512) : unit;
}

void TransformXts(bool encrypt, unsigned char* data, uint32_t n, uint32_t u, uint64_t unit, const CRYPTO_INFO_t* ci)
{
    const int32_t ea = ci->ea;
    const uint64_t dataUnit = FirstDataUnit(unit, u);
    if (encrypt) {
        // Each cipher passes over the whole unit in turn, using its primary and secondary
        // schedules at the same offset in ks and ks2; decryption takes the ciphers in reverse.
        for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
            const size_t offset = ScheduleOffset(ea, c);
            EncryptBufferXTS(data, n, dataUnit, 0, ci->ks + offset, ci->ks2 + offset, c);
        }
    } else {
        for (int32_t c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c)) {
            const size_t offset = ScheduleOffset(ea, c);
            DecryptBufferXTS(data, n, dataUnit, 0, ci->ks + offset, ci->ks2 + offset, c);
        }
    }
}

void TransformLrw(bool encrypt, unsigned char* data, uint32_t n, uint32_t u, uint64_t unit, int32_t flags,
                  const CRYPTO_INFO_t* ci)
{
    const int32_t b = CipherGetBlockSize(EAGetFirstCipher(ci->ea));
    // Without CRYPTAPI_FLAG_UNIT_IV, every unit uses the tweak index of unit 0.
    const uint64_t index = LRWSector2Index((flags & CRYPTAPI_FLAG_UNIT_IV) ? unit : 0, b, u);
    // Block sizes other than 16 and 8 leave the data unchanged.
    if (b == 16)
        (encrypt ? EncryptBufferLRW128 : DecryptBufferLRW128)(data, n, index, ci);
    else if (b == 8)
        (encrypt ? EncryptBufferLRW64 : DecryptBufferLRW64)(data, n, index, ci);
}

// One unit of n bytes, cut from units of u bytes.
void TransformUnit(bool encrypt, unsigned char* data, uint32_t n, uint32_t u, uint64_t unit, int32_t flags,
                   const CRYPTO_INFO_t* ci)
{
    const int32_t ea = ci->ea;
    // The chain is declared once, so its destructor wipes whatever state the CBC cases leave in
    // it.
    CbcChain chain;
    switch (ci->mode) {
    case CRYPTAPI_MODE_LRW:
        TransformLrw(encrypt, data, n, u, unit, flags, ci);
        break;
    case CRYPTAPI_MODE_XTS:
        TransformXts(encrypt, data, n, u, unit, ci);
        break;
    // The cascade treats the whole chain of ciphers as one block cipher: one IV chain at the first
    // cipher's block size, with each block passed through every cipher before whitening.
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
        // Plain and per-cipher CBC run a separate CBC pass over the whole unit for each cipher,
        // each pass with a fresh chain at that cipher's block size and its own schedule.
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
        break;
    }
}

void CryptBuffer(bool encrypt, unsigned char* buffer, uint32_t length, uint32_t unitSize,
                 int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* ci)
{
    if (buffer == nullptr || ci == nullptr)
        return;
    // The first cipher's block size sets the unit granularity; a block size of 0 returns without
    // touching the buffer.
    const uint32_t bs = static_cast<uint32_t>(CipherGetBlockSize(EAGetFirstCipher(ci->ea)));
    if (bs == 0)
        return;
    // A unit size smaller than one block falls back to 512 bytes.
    if (unitSize < bs)
        unitSize = 512;

    // Unit numbers are unsigned 32-bit values; the upper half of the 64-bit number stays 0.
    uint32_t unit = static_cast<uint32_t>(startUnit);
    // With partial units, both the unit size and the length are cut to whole blocks, and the last
    // unit may be shorter. Example: length 100, unit 512 and bs 16 give one unit of 96 bytes and
    // leave the last 4 bytes unchanged.
    if (flags & CRYPTAPI_FLAG_PARTIAL_UNITS) {
        unitSize -= unitSize % bs;
        if (length < bs)
            return;
        length -= length % bs;
        for (uint32_t pos = 0; pos < length; ++unit) {
            const uint32_t n = length - pos < unitSize ? length - pos : unitSize;
            TransformUnit(encrypt, buffer + pos, n, unitSize, unit, flags, ci);
            pos += n;
        }
    } else {
        // Without partial units, only whole units are processed. Example: length 1300 with unit
        // 512 gives two units and leaves 276 bytes untouched; within each unit, only its whole
        // blocks are transformed.
        const uint32_t n = unitSize - unitSize % bs;
        const uint32_t units = length / unitSize;
        for (uint32_t k = 0; k < units; ++k, ++unit)
            TransformUnit(encrypt, buffer + static_cast<size_t>(k) * unitSize, n, n, unit, flags, ci);
    }
}

}

// Keys ci from raw material. For every mode but XTS, the first IV_SEED_SIZE bytes are kept in k2
// as the IV seed or tweak key, and the cipher keys follow. For XTS the primary keys come first,
// and the secondary keys at offset EAGetKeySize(ea) are copied to k2.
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
    // Results up to CRYPTAPI_OK_WEAK_KEY count as success, and the weak-key result is returned to
    // the caller after mode setup.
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

// Returns 1 when the mode's extra state is ready: LRW multiplication tables from the tweak key in
// k2, sized by the first cipher's block, or the XTS secondary schedule in ks2 built from k2. Other
// supported modes need no extra state. Returns 0 for an unsupported pairing or a failed setup.
int32_t EAInitMode(CRYPTO_INFO_t* ci)
{
    if (!EAIsModeSupported(ci->ea, ci->mode))
        return 0;
    switch (ci->mode) {
    case CRYPTAPI_MODE_LRW: {
        auto* tables = reinterpret_cast<GfCtx*>(ci->gfTables);
        switch (CipherGetBlockSize(EAGetFirstCipher(ci->ea))) {
        case 16:
            return Gf128Tab64Init(ci->k2, tables) ? 1 : 0;
        case 8:
            return Gf64TabInit(ci->k2, tables) ? 1 : 0;
        default:
            return 0;
        }
    }
    case CRYPTAPI_MODE_XTS:
        return EAInit(ci->ea, ci->k2, ci->ks2) == CRYPTAPI_OK ? 1 : 0;
    default:
        return 1;
    }
}

int32_t CryptApiOpen(CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode,
                     const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
                     CRYPTO_INFO_t** context)
{
    // A null context pointer is the only failure that leaves *context unwritten; every later
    // failure leaves it null.
    if (context == nullptr)
        return CRYPTAPI_ERR_PARAMETER;
    *context = nullptr;
    if (algorithmId == nullptr || mode == nullptr || block == nullptr)
        return CRYPTAPI_ERR_PARAMETER;
    if (*mode < CRYPTAPI_MODE_NONE || *mode > CRYPTAPI_MODE_XTS)
        return CRYPTAPI_ERR_PARAMETER;

    int32_t ea = 0;
    // A password needs a length of 1 to 64 and a PRF. Without a password, the length must be 0 and
    // the mode cannot be NONE, because NONE with a password opens an existing header.
    if (pwd != nullptr) {
        if (pwdLength < 1 || pwdLength > 64 || prfId == nullptr)
            return CRYPTAPI_ERR_PARAMETER;
    } else if (pwdLength != 0 || *mode == CRYPTAPI_MODE_NONE) {
        return CRYPTAPI_ERR_PARAMETER;
    }
    // The algorithm is looked up on every path except opening a header, where OpenKeyHeader
    // receives algorithmId and mode itself.
    if (pwd == nullptr || *mode != CRYPTAPI_MODE_NONE) {
        ea = GetEaByGuid(algorithmId);
        if (ea == 0)
            return CRYPTAPI_ERR_UNSUPPORTED;
        // A mode the table does not list for the algorithm cannot be used with it.
        if (!EAIsModeSupported(ea, *mode))
            return CRYPTAPI_ERR_MODE_INIT;
    }

    // calloc zeroes the context, so any field that no path writes starts at 0.
    auto* ci = static_cast<CRYPTO_INFO_t*>(std::calloc(1, sizeof(CRYPTO_INFO_t)));
    if (ci == nullptr)
        return CRYPTAPI_ERR_NO_MEMORY;

    int32_t result;
    if (pwd == nullptr) {
        // KEY_MATERIAL_SIZE bytes of block are copied, and the copy is burned right after keying.
        unsigned char material[KEY_MATERIAL_SIZE];
        std::memcpy(material, block, sizeof(material));
        result = KeyContext(ci, ea, *mode, material);
        Burn(material, sizeof(material));
    } else if (*mode == CRYPTAPI_MODE_NONE) {
        result = OpenKeyHeader(ci, pwd, pwdLength, block, algorithmId, prfId, mode);
    } else {
        result = CreateKeyHeader(ci, ea, *mode, prfId, pwd, pwdLength, block);
    }
    // On failure the partly keyed context is burned and freed; a weak-key result still hands the
    // context out.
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
    // The whole context, schedules and seeds included, is overwritten before it is freed, so the
    // pointer must not be used afterwards.
    Burn(context, sizeof(*context));
    std::free(context);
}

void CryptApiEncryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context)
{
    // Encrypts in place; nothing happens for a null buffer or a null context.
    CryptBuffer(true, buffer, length, unitSize, startUnit, flags, context);
}

void CryptApiDecryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context)
{
    CryptBuffer(false, buffer, length, unitSize, startUnit, flags, context);
}

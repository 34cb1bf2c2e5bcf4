/*
 * Builds and opens the password-protected key header, a 512-byte block. It starts with a 64-byte
 * salt; at offset 64 come a CRC-32 check, then the magic at 68, a version at 72, the key-area
 * length at 74 and the 256-byte master-key area at 80. Everything from offset 64 on is encrypted
 * under a key derived from the password and the salt. Opening derives one key per derivation
 * function and tries each algorithm and mode against a decrypted copy; creating draws master key
 * material, fills the fields, encrypts and rekeys. Both entry points keep the derived key and
 * scratch buffers on the stack and burn them before returning.
 */
#include "cipher/CryptoHeader.h"

#include "cipher/Crc.h"
#include "cipher/CryptoInternal.h"
#include "cipher/Endian.h"
#include "cipher/Pkcs5.h"
#include "cipher/Random.h"
#include "platform/BrennickCrossPlatform.h"

#include <cstring>

namespace {

constexpr size_t kSaltSize = 64;
constexpr size_t kCheckOffset = 64;
constexpr size_t kMagicOffset = 68;
constexpr size_t kVersionOffset = 72;
constexpr size_t kAreaLengthOffset = 74;
constexpr size_t kMasterKeyOffset = 80;
constexpr uint32_t kMagic = 0x54525545;
constexpr uint16_t kAreaLength = 256;
// 448 bytes: everything after the salt, handled as one partial 512-byte unit numbered 0.
constexpr uint32_t kEncryptedLength = KEY_BLOCK_SIZE - kCheckOffset;

const CRYPTAPI_GUID* PrfGuid(int32_t prf)
{
    switch (prf) {
    case CRYPTAPI_PRF_RIPEMD160: return &GUID_HASH_RIPEMD160;
    case CRYPTAPI_PRF_SHA1: return &GUID_HASH_SHA1;
    // Any id other than the first two maps to Whirlpool, as in DeriveHeaderKey's default branch.
    default: return &GUID_HASH_WHIRLPOOL;
    }
}

// The header key of a password and a salt, in a 256-byte buffer that is otherwise zero.
void DeriveHeaderKey(int32_t prf, const unsigned char* pwd, int32_t pwdLength, const unsigned char* salt,
                     unsigned char* key)
{
    // Zeroing first leaves the bytes past the derived output at zero in the 256-byte key buffer.
    std::memset(key, 0, KEY_MATERIAL_SIZE);
    const int iterations = get_pkcs5_iteration_count(prf);
    const int length = GetMaxPkcs5OutSize();
    switch (prf) {
    case CRYPTAPI_PRF_RIPEMD160:
        // The salt is the first 64 bytes of what is passed; both callers pass the header block
        // itself.
        derive_key_ripemd160(pwd, pwdLength, salt, kSaltSize, iterations, key, length);
        break;
    case CRYPTAPI_PRF_SHA1:
        derive_key_sha1(pwd, pwdLength, salt, kSaltSize, iterations, key, length);
        break;
    default:
        derive_key_whirlpool(pwd, pwdLength, salt, kSaltSize, iterations, key, length);
        break;
    }
}

uint16_t LE16Load(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void LE16Store(uint16_t value, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

// Keys the context from 256 bytes of key material, its earlier keys wiped first.
int32_t Rekey(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, const unsigned char* material)
{
    // Wiping the whole context first means no schedule, table or seed from the previous trial key
    // survives into the new one.
    Burn(ci, sizeof(*ci));
    return KeyContext(ci, ea, mode, material);
}

enum class Trial { NoMatch, Accepted, AreaTooLong };

Trial TryHeader(const CRYPTO_INFO_t* ci, const unsigned char* block, unsigned char* copy)
{
    // Decryption works on a copy, so a failed trial leaves block untouched for the next candidate.
    std::memcpy(copy, block, KEY_BLOCK_SIZE);
    CryptApiDecryptBuffer(copy + kCheckOffset, kEncryptedLength, 512, 0, CRYPTAPI_FLAG_PARTIAL_UNITS, ci);
    // A match needs both the magic and the stored CRC-32 of the 256-byte master-key area.
    if (LE32Load(copy + kMagicOffset) != kMagic
        || LE32Load(copy + kCheckOffset) != cryptcrc32(copy + kMasterKeyOffset, KEY_MATERIAL_SIZE))
        return Trial::NoMatch;
    // A header that decrypts correctly but whose area length exceeds 256 is reported separately
    // instead of being accepted.
    return LE16Load(copy + kAreaLengthOffset) <= kAreaLength ? Trial::Accepted : Trial::AreaTooLong;
}

int32_t Open(CRYPTO_INFO_t* ci, const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
             unsigned char* key, unsigned char* copy, CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode)
{
    int32_t result = CRYPTAPI_ERR_WRONG_PASSWORD;
    // The derivation is the costly step, so it runs once per function in the outer loop, and each
    // result is tried with every algorithm and listed mode.
    for (int32_t prf = CRYPTAPI_PRF_RIPEMD160; prf <= CRYPTAPI_PRF_WHIRLPOOL; ++prf) {
        DeriveHeaderKey(prf, pwd, pwdLength, block, key);
        for (int32_t ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
            for (int32_t m = EAGetFirstMode(ea); m != 0; m = EAGetNextMode(ea, m)) {
                const int32_t keyed = Rekey(ci, ea, m, key);
                // Only results above CRYPTAPI_OK_WEAK_KEY, such as unsupported or mode-init
                // errors, abort the whole search; a weak trial key is still tried.
                if (keyed > CRYPTAPI_OK_WEAK_KEY)
                    return keyed;
                const Trial trial = TryHeader(ci, block, copy);
                // An over-long area stops the search over this algorithm's modes but not the whole
                // search; a later acceptance still wins over this result.
                if (trial == Trial::AreaTooLong) {
                    result = CRYPTAPI_ERR_KEY_AREA_TOO_LONG;
                    break;
                }
                if (trial == Trial::Accepted) {
                    // The decrypted header replaces block, then the context is rekeyed from the
                    // master material at offset 80, and that result, weak-key flag included, is
                    // returned.
                    std::memcpy(block, copy, KEY_BLOCK_SIZE);
                    *mode = m;
                    *algorithmId = EncryptionAlgorithms[ea].Guid;
                    *prfId = *PrfGuid(prf);
                    return Rekey(ci, ea, m, copy + kMasterKeyOffset);
                }
            }
        }
    }
    return result;
}

bool AllZero(const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Draws count bytes of master key material until its first bytes do not look weak.
bool DrawMasterKey(unsigned char* master, int32_t count, int32_t weakLength)
{
    // Bytes past count stay zero in the 256-byte area.
    std::memset(master, 0, KEY_MATERIAL_SIZE);
    for (;;) {
        // A zero return from the pool counts as failure.
        if (CryptApiRandGetBytes(master, count, 1) == 0)
            return false;
        // Only the first weakLength bytes are checked; a weak-looking draw is discarded and
        // redrawn after a pause.
        if (!DetectWeakSecondaryKey(master, weakLength))
            return true;
        BrennickSleep(100);
    }
}

int32_t Create(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, int32_t prf, const unsigned char* pwd,
               int32_t pwdLength, unsigned char* block, unsigned char* key, unsigned char* master)
{
    // The weak-key checks cover as many leading bytes as the first cipher's block size.
    const int32_t weakLength = CipherGetBlockSize(EAGetFirstCipher(ea));
    // Only an all-zero salt is replaced by random bytes; any other salt from the caller is kept.
    const bool drawSalt = AllZero(block, kSaltSize);
    if (drawSalt && CryptApiRandGetBytes(block, kSaltSize, 1) == 0)
        return CRYPTAPI_ERR_RANDOM;
    // Clears offsets 64 to 335 (272 bytes), the fields and the master-key area, and leaves the
    // caller's bytes 336 to 511 as given.
    std::memset(block + kCheckOffset, 0, kMasterKeyOffset + KEY_MATERIAL_SIZE - kCheckOffset);

    const int32_t ks = EAGetKeySize(ea);
    // The material is twice the key size under XTS and the key size plus the 32-byte IV seed
    // otherwise: a 96-byte key draws 192 bytes under XTS and 128 otherwise.
    if (!DrawMasterKey(master, mode == CRYPTAPI_MODE_XTS ? 2 * ks : ks + static_cast<int32_t>(IV_SEED_SIZE),
                       weakLength))
        return CRYPTAPI_ERR_RANDOM;
    std::memcpy(block + kMasterKeyOffset, master, KEY_MATERIAL_SIZE);

    // A header key that looks weak gets a new salt when the salt is ours; a caller's salt that
    // gives one is refused.
    DeriveHeaderKey(prf, pwd, pwdLength, block, key);
    while (DetectWeakSecondaryKey(key, weakLength)) {
        if (!drawSalt)
            return CRYPTAPI_ERR_PARAMETER;
        if (CryptApiRandGetBytes(block, kSaltSize, 1) == 0)
            return CRYPTAPI_ERR_RANDOM;
        DeriveHeaderKey(prf, pwd, pwdLength, block, key);
    }

    LE32Store(kMagic, block + kMagicOffset);
    LE16Store(1, block + kVersionOffset);
    LE16Store(kAreaLength, block + kAreaLengthOffset);
    // The CRC is taken over the plaintext master-key area before encryption, which is what
    // TryHeader recomputes after decrypting.
    LE32Store(cryptcrc32(block + kMasterKeyOffset, KEY_MATERIAL_SIZE), block + kCheckOffset);

    const int32_t keyed = Rekey(ci, ea, mode, key);
    if (keyed > CRYPTAPI_OK_WEAK_KEY)
        return keyed;
    // Encrypts under the password-derived header key; only after that is the context rekeyed from
    // the master material the header hides.
    CryptApiEncryptBuffer(block + kCheckOffset, kEncryptedLength, 512, 0, CRYPTAPI_FLAG_PARTIAL_UNITS, ci);
    return Rekey(ci, ea, mode, master);
}

}

int32_t OpenKeyHeader(CRYPTO_INFO_t* ci, const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
                      CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode)
{
    unsigned char key[KEY_MATERIAL_SIZE];
    unsigned char copy[KEY_BLOCK_SIZE];
    const int32_t result = Open(ci, pwd, pwdLength, block, key, copy, algorithmId, prfId, mode);
    // Open and Create return through these wrappers on every path, errors included, so the stack
    // copies of key material are always burned.
    Burn(key, sizeof(key));
    Burn(copy, sizeof(copy));
    return result;
}

int32_t CreateKeyHeader(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, const CRYPTAPI_GUID* prfId,
                        const unsigned char* pwd, int32_t pwdLength, unsigned char* block)
{
    const int32_t prf = GetPkcsByGuid(prfId);
    // An unknown derivation is refused before block or ci are touched.
    if (prf == 0)
        return CRYPTAPI_ERR_UNSUPPORTED;
    unsigned char key[KEY_MATERIAL_SIZE];
    unsigned char master[KEY_MATERIAL_SIZE];
    const int32_t result = Create(ci, ea, mode, prf, pwd, pwdLength, block, key, master);
    Burn(key, sizeof(key));
    Burn(master, sizeof(master));
    return result;
}

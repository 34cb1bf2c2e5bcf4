/*
 * Dispatches the block-cipher interface to each cipher's implementation by cipher id: CipherInit
 * builds a schedule in the caller's area, CipherBlock runs one block in place, and EAInit lays out
 * the schedules of every cipher of an algorithm one after another. CipherBlock reads back the
 * schedule layout that CipherInit writes, so the two must change together. AES keeps an encryption
 * context followed by a decryption context, and Triple DES keeps three DES schedules in a row. An
 * unknown id gives CRYPTAPI_ERR_UNSUPPORTED at init and leaves data as it is when enciphering.
 */
#include "cipher/Crypto.h"

#include "cipher/Aeskey.h"
#include "cipher/Bf_ecb.h"
#include "cipher/Des.h"
#include "cipher/Endian.h"
#include "cipher/Serpent.h"
#include "cipher/Twofish.h"

#include <openssl/cast.h>

namespace {

// OpenSSL's CAST-128 key is larger than the 128 bytes of the cipher table.
constexpr int32_t kCastSlot = 132;
// Schedules are written straight into slots sized by the cipher table, so each library key
// structure must fit the size its cipher is given.
static_assert(sizeof(CAST_KEY) <= kCastSlot, "the CAST-128 slot holds OpenSSL's CAST_KEY");
static_assert(sizeof(BF_KEY) <= 4168, "the Blowfish schedule holds OpenSSL's BF_KEY");
static_assert(sizeof(twofish_key_schedule) <= 4288 && sizeof(serpent_key_schedule) <= 560
                  && 3 * sizeof(des_key_schedule) <= 384,
              "every schedule fits its table size");
// CAST-128 is never part of a cascade, so its larger slot only needs to fit the schedule area.
static_assert(kCastSlot <= MAX_EXPANDED_KEY, "the CAST-128 slot fits the schedule area");

// Returns the index-th of consecutive DES schedules; Triple DES uses 0, 1 and 2, single DES only
// 0.
const des_key_schedule* Des(const void* ks, int index)
{
    return static_cast<const des_key_schedule*>(ks) + index;
}

// Compares two 8-byte DES keys with the low bit of each byte masked off; bytes 0x01 and 0x00 count
// as equal, since 0x01 ^ 0x00 is 0x01 and 0x01 & 0xFE is 0.
bool SameIgnoringParity(const unsigned char* a, const unsigned char* b)
{
    for (int i = 0; i < 8; ++i)
        if ((a[i] ^ b[i]) & 0xFE)
            return false;
    return true;
}

int32_t TripleDesInit(const unsigned char* key, unsigned char* ks)
{
    auto* schedules = reinterpret_cast<des_key_schedule*>(ks);
    bool weak = false;
    // weak stands after the call, so all three schedules are built even after an earlier one
    // returned -2.
    for (int i = 0; i < 3; ++i)
        weak = des_key_sched(key + 8 * i, schedules + i) == -2 || weak;
    // Any two subkeys that are equal apart from parity also mark the key weak.
    weak = weak || SameIgnoringParity(key, key + 8) || SameIgnoringParity(key, key + 16)
        || SameIgnoringParity(key + 8, key + 16);
    return weak ? CRYPTAPI_OK_WEAK_KEY : CRYPTAPI_OK;
}

void DesBlock(void* data, const void* ks, int encrypt)
{
    auto* bytes = static_cast<unsigned char*>(data);
    // des_encrypt works on two 32-bit words, so the 8 bytes are loaded and stored back
    // little-endian around it.
    uint32_t words[2] = {LE32Load(bytes), LE32Load(bytes + 4)};
    des_encrypt(words, Des(ks, 0), encrypt);
    LE32Store(words[0], bytes);
    LE32Store(words[1], bytes + 4);
}

void CipherBlock(int32_t cipher, void* data, const void* ks, bool encrypt)
{
    auto* block = static_cast<unsigned char*>(data);
    const auto* schedule = static_cast<const unsigned char*>(ks);
    switch (cipher) {
    case 1:
    case 2:
    case 3:
        // Ids 1 to 3 share the AES path; decryption reads the decryption context that CipherInit
        // stores right after the encryption context.
        if (encrypt)
            aes_encrypt(block, block, reinterpret_cast<const aes_encrypt_ctx*>(schedule));
        else
            aes_decrypt(block, block, reinterpret_cast<const aes_decrypt_ctx*>(schedule + sizeof(aes_encrypt_ctx)));
        break;
    case 4:
        BF_ecb_le_encrypt(block, block, static_cast<const BF_KEY*>(ks), encrypt ? BF_ENCRYPT : BF_DECRYPT);
        break;
    case 5:
        CAST_ecb_encrypt(block, block, static_cast<const CAST_KEY*>(ks), encrypt ? CAST_ENCRYPT : CAST_DECRYPT);
        break;
    case 6:
        if (encrypt)
            serpent_encrypt(block, block, schedule);
        else
            serpent_decrypt(block, block, schedule);
        break;
    case 7:
        des_ecb3_encrypt(block, block, Des(ks, 0), Des(ks, 1), Des(ks, 2), encrypt ? DES_ENCRYPT : DES_DECRYPT);
        break;
    case 8:
        if (encrypt)
            twofish_encrypt(schedule, block, block);
        else
            twofish_decrypt(schedule, block, block);
        break;
    case 9:
        DesBlock(block, ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        break;
    // An unknown id leaves the block as it was.
    default:
        break;
    }
}

}

int32_t CipherGetScheduleSlotSize(int32_t cipher)
{
    // Every other cipher's slot is exactly its table schedule size; EAInit steps through the
    // schedule area by this value.
    return cipher == 5 ? kCastSlot : CipherGetKeyScheduleSize(cipher);
}

int32_t CipherInit(int32_t cipher, const unsigned char* key, unsigned char* ks)
{
    switch (cipher) {
    case 1:
    case 2:
    case 3: {
        const int keySize = CipherGetKeySize(cipher);
        auto* enc = reinterpret_cast<aes_encrypt_ctx*>(ks);
        auto* dec = reinterpret_cast<aes_decrypt_ctx*>(ks + sizeof(aes_encrypt_ctx));
        // Both AES contexts are built because CipherBlock needs the second one to decrypt; if
        // either setup fails, the cipher is refused.
        if (aes_encrypt_key(key, keySize, enc) != 0 || aes_decrypt_key(key, keySize, dec) != 0)
            return CRYPTAPI_ERR_UNSUPPORTED;
        return CRYPTAPI_OK;
    }
    case 4:
        BF_set_key(reinterpret_cast<BF_KEY*>(ks), CipherGetKeySize(4), key);
        return CRYPTAPI_OK;
    case 5:
        CAST_set_key(reinterpret_cast<CAST_KEY*>(ks), CipherGetKeySize(5), key);
        return CRYPTAPI_OK;
    case 6:
        serpent_set_key(key, CipherGetKeySize(6), ks);
        return CRYPTAPI_OK;
    case 7:
        return TripleDesInit(key, ks);
    case 8:
        // The library takes the key length in bits, so the table's byte size is multiplied by 8.
        return twofish_set_key(ks, key, 8 * CipherGetKeySize(8)) ? CRYPTAPI_OK : CRYPTAPI_ERR_UNSUPPORTED;
    case 9:
        // A -2 result from the DES schedule is reported as a weak key, but the schedule is still
        // used.
        return des_key_sched(key, reinterpret_cast<des_key_schedule*>(ks)) == -2 ? CRYPTAPI_OK_WEAK_KEY
                                                                                  : CRYPTAPI_OK;
    default:
        return CRYPTAPI_ERR_UNSUPPORTED;
    }
}

void EncipherBlock(int32_t cipher, void* data, const void* ks)
{
    CipherBlock(cipher, data, ks, true);
}

void DecipherBlock(int32_t cipher, void* data, const void* ks)
{
    CipherBlock(cipher, data, ks, false);
}

void EncipherBlocks(int32_t cipher, void* data, const void* ks, size_t count)
{
    const size_t b = static_cast<size_t>(CipherGetBlockSize(cipher));
    auto* bytes = static_cast<unsigned char*>(data);
    // A zero block size, as for an unknown id, makes the loop run no times; each block is
    // transformed on its own, without chaining.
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
    // An algorithm with no first cipher is refused before any schedule is written.
    if (EAGetFirstCipher(ea) == 0)
        return CRYPTAPI_ERR_UNSUPPORTED;
    int32_t result = CRYPTAPI_OK;
    // Keys are consumed and schedules laid down in cipher order: with two ciphers of 32-byte keys,
    // the second reads key bytes 32 to 63 and writes its schedule one slot size further on.
    for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        const int32_t r = CipherInit(c, key, ks);
        // An unsupported cipher ends the loop at once, and the schedules already written stay in
        // ks.
        if (r == CRYPTAPI_ERR_UNSUPPORTED)
            return r;
        // A weak key in any cipher is remembered, but the remaining ciphers are still keyed.
        if (r == CRYPTAPI_OK_WEAK_KEY)
            result = CRYPTAPI_OK_WEAK_KEY;
        key += CipherGetKeySize(c);
        ks += CipherGetScheduleSlotSize(c);
    }
    return result;
}

/*
 * Describes each cipher and each cipher combination in two static tables and answers lookups over
 * them by number. Ciphers gives each cipher id its block size, key size and key schedule size and
 * ends with an all-zero row. EncryptionAlgorithms gives each algorithm number, which is its row
 * index, a GUID, a zero-terminated cipher chain and a zero-terminated mode list, with an empty row
 * at each end. Callers walk the algorithms with EAGetFirst and then EAGetNext until it returns 0,
 * and the size queries add up the cipher rows along a chain.
 */
#include "cipher/Crypto.h"

#include <cstring>

// Ids are not in row order (9 comes before 6), so CipherGet scans for a matching Id instead of
// indexing; the zero row ends the scan.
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

// The row index is the algorithm number, so reordering rows changes every stored number; the empty
// first and last rows let 0 mean none and let EARow reject the end.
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

// Returns null for 0, for negative numbers and for the trailing empty row, so every EA function
// below treats an unknown number as empty.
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

// For 15, EARow(16) is null and the result is 0, which ends callers' loops; a row whose first
// cipher is 0 would also end the walk early.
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

// Null or an unknown GUID gives 0; if two rows shared a GUID the first would win.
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

// Returns the mode listed after the given one. Example: ea 1 lists {5, 1, 2, 0}, so after 1 comes
// 2 and after 2 comes the terminating 0; an unlisted mode or mode 0 also gives 0.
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
    // EAGetCipherCount is 0 for an invalid ea, which guards the direct table access here and in
    // the next two functions. Example: ea 12 lists {1, 8, 6}, so the count is 3 and the last
    // cipher is 6.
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
    // Starting at index 1 means the first cipher of a chain has no previous cipher and yields 0.
    for (int32_t i = 1; cipher != 0 && i < count; ++i)
        if (EncryptionAlgorithms[ea].Ciphers[i] == cipher)
            return EncryptionAlgorithms[ea].Ciphers[i - 1];
    return 0;
}

// Example: ea 11 chains ciphers 6, 8 and 1, giving 32 + 32 + 32 = 96 bytes.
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

// Returns true (weak) when the bits, read most significant first across byte boundaries, hold a
// run of more than 23 equal bits, or when either bit value is too rare: at least 39 of each for a
// 16-byte key, 15 otherwise. A non-positive length counts as weak.
bool DetectWeakSecondaryKey(const unsigned char* key, int32_t length)
{
    if (length <= 0)
        return true;
    const int32_t threshold = length == 16 ? 39 : 15;
    int32_t ones = 0;
    int32_t zeros = 0;
    int32_t run = 0;
    // -1 equals neither bit value, so the first bit always starts a run of length 1.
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

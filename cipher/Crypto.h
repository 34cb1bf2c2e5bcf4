#pragma once
#include <cstddef>
#include <cstdint>

// Block-cipher library: cipher and algorithm tables, per-cipher dispatch, cipher contexts and
// buffer encryption unit by unit.

// Results of CryptApiOpen.
constexpr int32_t CRYPTAPI_OK = 0;
constexpr int32_t CRYPTAPI_OK_WEAK_KEY = 1;
constexpr int32_t CRYPTAPI_ERR_NO_MEMORY = 2;
constexpr int32_t CRYPTAPI_ERR_WRONG_PASSWORD = 3;
constexpr int32_t CRYPTAPI_ERR_KEY_AREA_TOO_LONG = 4;
constexpr int32_t CRYPTAPI_ERR_UNSUPPORTED = 5;
constexpr int32_t CRYPTAPI_ERR_PARAMETER = 6;
constexpr int32_t CRYPTAPI_ERR_MODE_INIT = 7;
constexpr int32_t CRYPTAPI_ERR_RANDOM = 8;

// Modes of operation.
constexpr int32_t CRYPTAPI_MODE_NONE = 0;
constexpr int32_t CRYPTAPI_MODE_LRW = 1;
constexpr int32_t CRYPTAPI_MODE_CBC = 2;
constexpr int32_t CRYPTAPI_MODE_CBC_CASCADE = 3;
constexpr int32_t CRYPTAPI_MODE_CBC_PER_CIPHER = 4;
constexpr int32_t CRYPTAPI_MODE_XTS = 5;

// Buffer flags.
constexpr int32_t CRYPTAPI_FLAG_NO_WHITENING = 1;
constexpr int32_t CRYPTAPI_FLAG_UNIT_IV = 2;
constexpr int32_t CRYPTAPI_FLAG_PARTIAL_UNITS = 4;

// Key-derivation functions.
constexpr int32_t CRYPTAPI_PRF_RIPEMD160 = 1;
constexpr int32_t CRYPTAPI_PRF_SHA1 = 2;
constexpr int32_t CRYPTAPI_PRF_WHIRLPOOL = 3;

// Sizes of the context areas.
constexpr size_t MAX_EXPANDED_KEY = 5336;
constexpr size_t LRW_TABLES_SIZE = 6400;
constexpr size_t KEY_MATERIAL_AREA_SIZE = 328;
constexpr size_t IV_SEED_SIZE = 32;
constexpr size_t KEY_BLOCK_SIZE = 512;
constexpr size_t KEY_MATERIAL_SIZE = 256;

// An identifier as 16 bytes: a 32-bit and two 16-bit fields little-endian, then eight bytes.
struct CRYPTAPI_GUID {
    unsigned char bytes[16];
};

// data4 holds the last eight bytes as they are written, first byte most significant.
constexpr CRYPTAPI_GUID MakeCryptGuid(uint32_t data1, uint16_t data2, uint16_t data3, uint64_t data4)
{
    CRYPTAPI_GUID g{};
    for (int i = 0; i < 4; ++i)
        g.bytes[i] = static_cast<unsigned char>(data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        g.bytes[4 + i] = static_cast<unsigned char>(data2 >> (8 * i));
        g.bytes[6 + i] = static_cast<unsigned char>(data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        g.bytes[8 + i] = static_cast<unsigned char>(data4 >> (8 * (7 - i)));
    return g;
}

inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_AES256 = MakeCryptGuid(0x41F70165, 0x7754, 0x45F5, 0xAA34E05883E2783D);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_AES192 = MakeCryptGuid(0xDFC267F2, 0x28E4, 0x42CD, 0xAF5279AA1708B31E);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_AES128 = MakeCryptGuid(0x399C9718, 0x5AB6, 0x4592, 0x8EE3493A96E69FAA);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_BLOWFISH = MakeCryptGuid(0x2FC2491C, 0x5AA1, 0x4EAE, 0x8E34AC3B2BAFAD57);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_CAST = MakeCryptGuid(0x9BB14628, 0xD930, 0x44A4, 0xA104EB928D7A10AB);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_SERPENT = MakeCryptGuid(0x6CF25759, 0x195F, 0x495D, 0x9859C44894391772);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_TRIPLEDES = MakeCryptGuid(0x33A9AD48, 0xE655, 0x40D6, 0x9214B0A166B05A33);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_TWOFISH = MakeCryptGuid(0xB7544820, 0x4CF0, 0x4E02, 0x83F48CB3E620603D);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_TWOFISH_AES = MakeCryptGuid(0x9AC8817C, 0xFB8E, 0x49BF, 0x8165A6227968249B);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_SERPENT_TWOFISH_AES = MakeCryptGuid(0x0C3208FE, 0xB97F, 0x4E7E, 0x94399BE26F97FA73);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_AES_SERPENT = MakeCryptGuid(0xE71E3C08, 0x9A69, 0x417D, 0x87C0CF1B118BB989);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_AES_TWOFISH_SERPENT = MakeCryptGuid(0x1C3C50CC, 0x7DEB, 0x463B, 0xA40B0B8645D3B0B1);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_SERPENT_TWOFISH = MakeCryptGuid(0x79379CD1, 0x44E6, 0x42CE, 0x9DFCBBAE05629106);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_BLOWFISH_AES = MakeCryptGuid(0x3A2D8041, 0xAA73, 0x4078, 0xA492B171A2D2FB36);
inline constexpr CRYPTAPI_GUID GUID_ENCRYPTION_SERPENT_BLOWFISH_AES = MakeCryptGuid(0xEBB51F40, 0x9A55, 0x43C2, 0x8765639F069E0260);

inline constexpr CRYPTAPI_GUID GUID_HASH_RIPEMD160 = MakeCryptGuid(0xF523C73B, 0xA097, 0x4BDE, 0x9BA63162BB150464);
inline constexpr CRYPTAPI_GUID GUID_HASH_SHA1 = MakeCryptGuid(0xF887F6F1, 0x2930, 0x406B, 0x8689AC77F493BCCA);
inline constexpr CRYPTAPI_GUID GUID_HASH_WHIRLPOOL = MakeCryptGuid(0x0387FD52, 0x6ADC, 0x426B, 0xA5D94F6D14DDB4CF);

// One row of the cipher table.
struct Cipher {
    int32_t Id;
    int32_t BlockSize;
    int32_t KeySize;
    int32_t KeyScheduleSize;
};

// One row of the algorithm table: identifier, ciphers in order and modes in order, each list
// ended by 0.
struct EncryptionAlgorithm {
    CRYPTAPI_GUID Guid;
    int32_t Ciphers[4];
    int32_t Modes[4];
};

// Rows in stored order, ended by a row of zeros.
extern const Cipher Ciphers[];
// Rows indexed by algorithm id; row 0 and the row after the last algorithm are zero.
extern const EncryptionAlgorithm EncryptionAlgorithms[];

// A cipher context.
struct CRYPTO_INFO_t {
    int32_t ea;
    int32_t mode;
    // Key schedules of the algorithm's ciphers, one after another in cipher order.
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    // Secondary key schedules (XTS).
    alignas(8) unsigned char ks2[MAX_EXPANDED_KEY];
    // Multiplication tables (LRW).
    alignas(8) unsigned char gfTables[LRW_TABLES_SIZE];
    // IV seed in the first 32 bytes, or the secondary keys (XTS).
    unsigned char k2[KEY_MATERIAL_AREA_SIZE];
};

// Table lookups; 0 (or null) for an id the tables do not hold.
const Cipher* CipherGet(int32_t cipher);
int32_t CipherGetBlockSize(int32_t cipher);
int32_t CipherGetKeySize(int32_t cipher);
int32_t CipherGetKeyScheduleSize(int32_t cipher);
// Bytes the cipher's schedule takes in a context's schedule area: the table's size, or more
// where the real key structure is larger (CAST-128: OpenSSL's CAST_KEY).
int32_t CipherGetScheduleSlotSize(int32_t cipher);

int32_t EAGetFirst();
int32_t EAGetNext(int32_t ea);
int32_t EAGetCount();
int32_t GetEaByGuid(const CRYPTAPI_GUID* identifier);
int32_t GetPkcsByGuid(const CRYPTAPI_GUID* identifier);

int32_t EAGetFirstMode(int32_t ea);
int32_t EAGetNextMode(int32_t ea, int32_t mode);
int32_t EAIsModeSupported(int32_t ea, int32_t mode);

int32_t EAGetCipherCount(int32_t ea);
int32_t EAGetFirstCipher(int32_t ea);
int32_t EAGetLastCipher(int32_t ea);
int32_t EAGetNextCipher(int32_t ea, int32_t cipher);
int32_t EAGetPreviousCipher(int32_t ea, int32_t cipher);

int32_t EAGetKeySize(int32_t ea);
int32_t EAGetKeyScheduleSize(int32_t ea);
int32_t EAGetLargestKey();
int32_t EAGetLargestKeyForMode(int32_t mode);

// One cipher's key schedule from its key: CRYPTAPI_OK, CRYPTAPI_OK_WEAK_KEY or
// CRYPTAPI_ERR_UNSUPPORTED.
int32_t CipherInit(int32_t cipher, const unsigned char* key, unsigned char* ks);
// One block in place.
void EncipherBlock(int32_t cipher, void* data, const void* ks);
void DecipherBlock(int32_t cipher, void* data, const void* ks);
// count consecutive blocks in place, without chaining.
void EncipherBlocks(int32_t cipher, void* data, const void* ks, size_t count);
void DecipherBlocks(int32_t cipher, void* data, const void* ks, size_t count);

// Key schedules of every cipher of the algorithm from consecutive keys.
int32_t EAInit(int32_t ea, const unsigned char* key, unsigned char* ks);
// 1 when the context's mode is set up, 0 on failure (also for a mode the algorithm does not list).
int32_t EAInitMode(CRYPTO_INFO_t* ci);

// True when the first length bytes of key material look weak.
bool DetectWeakSecondaryKey(const unsigned char* key, int32_t length);

// Creates a context. Without a password (pwd null, pwdLength 0) block is the raw key block:
// bytes 0 to 31 the IV seed and the cipher keys from byte 32 (XTS: keys from byte 0, then the
// secondary keys). A mode the algorithm table does not list for the algorithm is refused with
// CRYPTAPI_ERR_MODE_INIT.
int32_t CryptApiOpen(CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode,
                     const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
                     CRYPTO_INFO_t** context);
// Wipes and frees a context; null is ignored.
void CryptApiClose(CRYPTO_INFO_t* context);

// LRW over length / 16 (length / 8) blocks, the first with block index index; the 8-byte form
// uses the algorithm's first cipher.
void EncryptBufferLRW128(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci);
void DecryptBufferLRW128(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci);
void EncryptBufferLRW64(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci);
void DecryptBufferLRW64(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci);
// The LRW index of a unit's first block: unit * (unitSize / blockSize) + 1; 0 for a block size
// other than 8 and 16.
uint64_t LRWSector2Index(uint64_t unit, int32_t blockSize, uint32_t unitSize);

// Transform length bytes in place, unit by unit, numbered from startUnit.
void CryptApiEncryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context);
void CryptApiDecryptBuffer(unsigned char* buffer, uint32_t length, uint32_t unitSize,
                           int32_t startUnit, int32_t flags, const CRYPTO_INFO_t* context);

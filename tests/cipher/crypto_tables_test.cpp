/*
 * Checks the static tables behind the cipher interface: GUID lookup of algorithm and
 * key-derivation ids, the per-cipher block, key and schedule sizes, each algorithm's cipher and
 * mode lists, and the functions that walk them. Algorithm ids 1 to 15 follow the order of
 * kAlgorithmGuids and cipher ids run from 1 to 9, and the ids tested outside these ranges answer
 * zero or CRYPTAPI_ERR_UNSUPPORTED. It also checks AES key set-up against a known block, set-up of
 * every cipher and algorithm, how a cascade lays out its schedules, and the rules
 * DetectWeakSecondaryKey uses to reject key material.
 */
#include "cipher/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/CipherReference.h"

namespace {

// Indexed by algorithm id minus one; AlgorithmRows compares each entry byte for byte with
// EncryptionAlgorithms.
const CRYPTAPI_GUID* const kAlgorithmGuids[] = {
    &GUID_ENCRYPTION_AES256, &GUID_ENCRYPTION_AES192, &GUID_ENCRYPTION_AES128,
    &GUID_ENCRYPTION_BLOWFISH, &GUID_ENCRYPTION_CAST, &GUID_ENCRYPTION_SERPENT,
    &GUID_ENCRYPTION_TRIPLEDES, &GUID_ENCRYPTION_TWOFISH, &GUID_ENCRYPTION_TWOFISH_AES,
    &GUID_ENCRYPTION_SERPENT_TWOFISH_AES, &GUID_ENCRYPTION_AES_SERPENT,
    &GUID_ENCRYPTION_AES_TWOFISH_SERPENT, &GUID_ENCRYPTION_SERPENT_TWOFISH,
    &GUID_ENCRYPTION_BLOWFISH_AES, &GUID_ENCRYPTION_SERPENT_BLOWFISH_AES,
};

TEST(CryptoTablesTest, GuidBytesAreLittleEndianFieldsThenTheLastEightAsWritten)
{
    // {399C9718-5AB6-4592-8EE3-493A96E69FAA}
    EXPECT_EQ("18979c39b65a92458ee3493a96e69faa", cipherref::ToHex(cipherref::Bytes(
        GUID_ENCRYPTION_AES128.bytes, GUID_ENCRYPTION_AES128.bytes + 16)));
    // {0387FD52-6ADC-426B-A5D9-4F6D14DDB4CF}
    EXPECT_EQ("52fd8703dc6a6b42a5d94f6d14ddb4cf", cipherref::ToHex(cipherref::Bytes(
        GUID_HASH_WHIRLPOOL.bytes, GUID_HASH_WHIRLPOOL.bytes + 16)));
}

TEST(CryptoTablesTest, EveryAlgorithmIdentifierFindsItsId)
{
    for (int32_t ea = 1; ea <= 15; ++ea)
        EXPECT_EQ(ea, GetEaByGuid(kAlgorithmGuids[ea - 1])) << ea;
    const CRYPTAPI_GUID zero{};
    // An all-zero GUID, a hash GUID and a null pointer all give 0, which no algorithm uses as its
    // id.
    EXPECT_EQ(0, GetEaByGuid(&zero));
    EXPECT_EQ(0, GetEaByGuid(&GUID_HASH_SHA1));
    EXPECT_EQ(0, GetEaByGuid(nullptr));
}

TEST(CryptoTablesTest, KeyDerivationIdentifiers)
{
    EXPECT_EQ(CRYPTAPI_PRF_RIPEMD160, GetPkcsByGuid(&GUID_HASH_RIPEMD160));
    EXPECT_EQ(CRYPTAPI_PRF_SHA1, GetPkcsByGuid(&GUID_HASH_SHA1));
    EXPECT_EQ(CRYPTAPI_PRF_WHIRLPOOL, GetPkcsByGuid(&GUID_HASH_WHIRLPOOL));
    // Each lookup searches its own table, so an algorithm GUID is not a key-derivation id.
    EXPECT_EQ(0, GetPkcsByGuid(&GUID_ENCRYPTION_AES128));
    EXPECT_EQ(0, GetPkcsByGuid(nullptr));
}

TEST(CryptoTablesTest, CipherRows)
{
    struct Row { int32_t id, block, key, schedule; };
    const Row rows[] = {{1, 16, 32, 488}, {2, 16, 24, 488}, {3, 16, 16, 488}, {4, 8, 56, 4168}, {5, 8, 16, 128},
                        {6, 16, 32, 560}, {7, 8, 24, 384},  {8, 16, 32, 4288}, {9, 8, 7, 128}};
    for (const Row& row : rows) {
        ASSERT_NE(nullptr, CipherGet(row.id));
        EXPECT_EQ(row.id, CipherGet(row.id)->Id);
        EXPECT_EQ(row.block, CipherGetBlockSize(row.id));
        EXPECT_EQ(row.key, CipherGetKeySize(row.id));
        EXPECT_EQ(row.schedule, CipherGetKeyScheduleSize(row.id));
    }
    // Ids just outside the nine ciphers, and negative ones, give a null row and zero sizes.
    for (int32_t id : {0, 10, -1}) {
        EXPECT_EQ(nullptr, CipherGet(id));
        EXPECT_EQ(0, CipherGetBlockSize(id));
        EXPECT_EQ(0, CipherGetKeySize(id));
        EXPECT_EQ(0, CipherGetKeyScheduleSize(id));
    }
    // DES is stored between CAST-128 and Serpent.
    EXPECT_EQ(9, Ciphers[5].Id);
}

TEST(CryptoTablesTest, AlgorithmRows)
{
    // Unused cipher and mode slots stay zero, which the mode check below uses to catch a row that
    // expects more modes than the table gives.
    struct Row { int32_t ciphers[3]; int32_t modes[3]; int32_t key, schedule; };
    // A cascade's key and schedule sizes are the sums of its ciphers' sizes: algorithm 15 lists
    // ciphers 6, 4 and 1, which gives 32+56+32=120 key bytes and 560+4168+488=5216 schedule bytes.
    const Row rows[] = {
        {{1}, {5, 1, 2}, 32, 488},       {{2}, {5, 1, 2}, 24, 488},    {{3}, {5, 1, 2}, 16, 488},
        {{4}, {1, 2}, 56, 4168},         {{5}, {1, 2}, 16, 128},       {{6}, {1, 2}, 32, 560},
        {{7}, {1, 2}, 24, 384},          {{8}, {1, 2}, 32, 4288},      {{8, 1}, {1, 3}, 64, 4776},
        {{6, 8, 1}, {5, 1, 3}, 96, 5336}, {{1, 6}, {1, 3}, 64, 1048},  {{1, 8, 6}, {1, 3}, 96, 5336},
        {{6, 8}, {1, 3}, 64, 4848},      {{4, 1}, {4}, 88, 4656},      {{6, 4, 1}, {4}, 120, 5216},
    };
    for (int32_t ea = 1; ea <= 15; ++ea) {
        SCOPED_TRACE(ea);
        const Row& row = rows[ea - 1];
        int32_t count = 0;
        // Walks forward and counts the ciphers, then walks backward from the last one, which must
        // bring the count back to zero.
        for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
            EXPECT_EQ(row.ciphers[count++], c);
        EXPECT_EQ(count, EAGetCipherCount(ea));
        EXPECT_EQ(row.ciphers[count - 1], EAGetLastCipher(ea));
        for (int32_t c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c))
            EXPECT_EQ(row.ciphers[--count], c);
        EXPECT_EQ(0, count);

        int32_t m = 0;
        for (int32_t mode = EAGetFirstMode(ea); mode != 0; mode = EAGetNextMode(ea, mode)) {
            EXPECT_EQ(row.modes[m++], mode);
            EXPECT_EQ(1, EAIsModeSupported(ea, mode));
        }
        // The walk must end where the row's expected modes end.
        if (m < 3) {
            EXPECT_EQ(0, row.modes[m]);
        }
        EXPECT_EQ(row.key, EAGetKeySize(ea));
        EXPECT_EQ(row.schedule, EAGetKeyScheduleSize(ea));
        // EncryptionAlgorithms is indexed directly by algorithm id, 1 to 15.
        EXPECT_TRUE(std::memcmp(kAlgorithmGuids[ea - 1]->bytes, EncryptionAlgorithms[ea].Guid.bytes, 16) == 0);
    }
}

TEST(CryptoTablesTest, WalkingTheTables)
{
    EXPECT_EQ(1, EAGetFirst());
    EXPECT_EQ(2, EAGetNext(1));
    EXPECT_EQ(0, EAGetNext(15));
    EXPECT_EQ(15, EAGetCount());

    // Modes are walked in listed order. Algorithm 3 lists 5, 1 and 2, so after 5 comes 1 and after
    // 2 comes 0. Algorithm 14 lists only 4, so asking after 2 also gives 0.
    EXPECT_EQ(0, EAGetNextMode(3, 2));
    EXPECT_EQ(1, EAGetNextMode(3, 5));
    EXPECT_EQ(0, EAGetNextMode(14, 2));
    EXPECT_EQ(0, EAIsModeSupported(3, 3));
    EXPECT_EQ(0, EAIsModeSupported(3, 0));
    EXPECT_EQ(1, EAIsModeSupported(14, 4));

    // Algorithm 15 runs ciphers 6, 4 and 1, so 4 comes before 1 and nothing comes before 6. A
    // cipher the algorithm does not list, such as 3 in algorithm 10, also gives 0.
    EXPECT_EQ(4, EAGetPreviousCipher(15, 1));
    EXPECT_EQ(0, EAGetPreviousCipher(15, 6));
    EXPECT_EQ(0, EAGetNextCipher(10, 1));
    EXPECT_EQ(0, EAGetNextCipher(10, 3));

    EXPECT_EQ(120, EAGetKeySize(15));
    EXPECT_EQ(5336, EAGetKeyScheduleSize(10));
    EXPECT_EQ(120, EAGetLargestKey());
    // The largest key among the algorithms that list each mode. Mode 4 appears only in algorithms
    // 14 and 15, with keys of 88 and 120 bytes. Mode 2 appears only with single ciphers, the
    // largest key being 56. No algorithm lists mode 6.
    EXPECT_EQ(96, EAGetLargestKeyForMode(1));
    EXPECT_EQ(56, EAGetLargestKeyForMode(2));
    EXPECT_EQ(96, EAGetLargestKeyForMode(3));
    EXPECT_EQ(120, EAGetLargestKeyForMode(4));
    EXPECT_EQ(96, EAGetLargestKeyForMode(5));
    EXPECT_EQ(0, EAGetLargestKeyForMode(6));
}

TEST(CryptoTablesTest, UnknownAlgorithmIdsAnswerZero)
{
    for (int32_t ea : {0, 16, 17, -1, 1000}) {
        SCOPED_TRACE(ea);
        EXPECT_EQ(0, EAGetFirstMode(ea));
        EXPECT_EQ(0, EAGetNextMode(ea, 2));
        EXPECT_EQ(0, EAIsModeSupported(ea, 2));
        EXPECT_EQ(0, EAGetCipherCount(ea));
        EXPECT_EQ(0, EAGetFirstCipher(ea));
        EXPECT_EQ(0, EAGetLastCipher(ea));
        EXPECT_EQ(0, EAGetNextCipher(ea, 1));
        EXPECT_EQ(0, EAGetPreviousCipher(ea, 1));
        EXPECT_EQ(0, EAGetKeySize(ea));
        EXPECT_EQ(0, EAGetKeyScheduleSize(ea));
        unsigned char key[128] = {};
        // MAX_EXPANDED_KEY is the schedule size the set-up tests below also use for every
        // algorithm.
        unsigned char ks[MAX_EXPANDED_KEY];
        EXPECT_EQ(CRYPTAPI_ERR_UNSUPPORTED, EAInit(ea, key, ks));
    }
}

TEST(CryptoTablesTest, AesSetUpBuildsEncryptionThenDecryptionSchedule)
{
    const auto key = cipherref::Hex("000102030405060708090a0b0c0d0e0f");
    unsigned char ks[488];
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, key.data(), ks));
    auto block = cipherref::Hex("00112233445566778899aabbccddeeff");
    // One CipherInit schedule serves both directions: the same block is enciphered and then
    // deciphered with it.
    EncipherBlock(3, block.data(), ks);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", cipherref::ToHex(block));
    DecipherBlock(3, block.data(), ks);
    EXPECT_EQ("00112233445566778899aabbccddeeff", cipherref::ToHex(block));

    cipherref::Bytes blocks;
    for (int i = 0; i < 3; ++i)
        blocks.insert(blocks.end(), block.begin(), block.end());
    // Only the given count of blocks is processed, so with a count of 2 the third copy stays
    // plaintext.
    EncipherBlocks(3, blocks.data(), ks, 2);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a"
              "00112233445566778899aabbccddeeff",
              cipherref::ToHex(blocks));
    // Deciphering all three turns the third block, still plaintext, into the decipherment of the
    // plaintext, so each block is handled on its own, with no chaining.
    DecipherBlocks(3, blocks.data(), ks, 3);
    EXPECT_EQ("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
              "762a5ab50929189cefdb99434790aad8",
              cipherref::ToHex(blocks));
}

TEST(CryptoTablesTest, EveryCipherAndAlgorithmHasAKeySetUp)
{
    unsigned char key[128];
    // 128 key bytes cover the largest algorithm key of 120 bytes.
    for (size_t i = 0; i < sizeof(key); ++i)
        key[i] = static_cast<unsigned char>(i * 29 + 7);
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    for (int32_t cipher = 1; cipher <= 9; ++cipher)
        EXPECT_EQ(CRYPTAPI_OK, CipherInit(cipher, key, ks)) << cipher;
    EXPECT_EQ(CRYPTAPI_ERR_UNSUPPORTED, CipherInit(0, key, ks));
    EXPECT_EQ(CRYPTAPI_ERR_UNSUPPORTED, CipherInit(10, key, ks));
    for (int32_t ea = 1; ea <= 15; ++ea)
        EXPECT_EQ(CRYPTAPI_OK, EAInit(ea, key, ks)) << ea;
}

// A cascade's schedules lie one after another, each built from its own key.
TEST(CryptoTablesTest, CascadeSchedulesFollowTheCipherOrder)
{
    unsigned char key[128];
    for (size_t i = 0; i < sizeof(key); ++i)
        key[i] = static_cast<unsigned char>(i * 13 + 1);
    alignas(8) unsigned char cascade[MAX_EXPANDED_KEY];
    // Algorithm 15 runs ciphers 6, 4 and 1 in that order.
    ASSERT_EQ(CRYPTAPI_OK, EAInit(15, key, cascade));
    const int32_t order[] = {6, 4, 1};
    size_t keyOffset = 0, scheduleOffset = 0;
    for (int32_t cipher : order) {
        alignas(8) unsigned char alone[MAX_EXPANDED_KEY];
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(cipher, key + keyOffset, alone));
        // Only the first three bytes are set; an 8-byte block cipher works on the first half,
        // which is the same in both copies.
        unsigned char a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
        EncipherBlock(cipher, a, alone);
        EncipherBlock(cipher, b, cascade + scheduleOffset);
        // Enciphering through the cascade's slice must match a schedule built alone from the same
        // key bytes.
        EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << cipher;
        keyOffset += CipherGetKeySize(cipher);
        // Each cipher's key follows the previous cipher's key, and each schedule starts after the
        // previous schedule's slot.
        scheduleOffset += CipherGetScheduleSlotSize(cipher);
    }
}

TEST(CryptoTablesTest, WeakKeyMaterial)
{
    unsigned char key[16];
    std::memset(key, 0x55, sizeof(key));
    EXPECT_FALSE(DetectWeakSecondaryKey(key, 16));
    key[0] = key[1] = key[2] = 0xFF;
    // Three 0xFF bytes make a run of 24 one bits, and the 0x55 after them starts with a zero bit.
    EXPECT_TRUE(DetectWeakSecondaryKey(key, 16));
    // A run of 23 equal bits across bytes is accepted, one of 24 is not.
    std::memset(key, 0x55, sizeof(key));
    key[1] = 0xFF;
    key[2] = 0xFF;
    // Bits are read from each byte's high bit: the low 1 of 0x55, sixteen ones from 0xFF 0xFF and
    // six from 0xFC make 23, and 0xFE adds a seventh, for 24.
    key[3] = 0xFC;
    EXPECT_FALSE(DetectWeakSecondaryKey(key, 16));
    key[3] = 0xFE;
    EXPECT_TRUE(DetectWeakSecondaryKey(key, 16));

    unsigned char small[8];
    std::memset(small, 0x01, sizeof(small));
    // Eight bytes of 0x01 hold only eight one bits, while 0x5A passes.
    EXPECT_TRUE(DetectWeakSecondaryKey(small, 8));
    std::memset(small, 0x5A, sizeof(small));
    EXPECT_FALSE(DetectWeakSecondaryKey(small, 8));
    // Zero and negative lengths are reported weak.
    EXPECT_TRUE(DetectWeakSecondaryKey(small, 0));
    EXPECT_TRUE(DetectWeakSecondaryKey(small, -4));

    // 16 bytes with 38 one bits are below the threshold of 39.
    std::memset(key, 0, sizeof(key));
    for (int bit = 0; bit < 38; ++bit)
        key[(bit * 3) / 8] |= static_cast<unsigned char>(0x80 >> ((bit * 3) % 8));
    EXPECT_TRUE(DetectWeakSecondaryKey(key, 16));
}

} // namespace

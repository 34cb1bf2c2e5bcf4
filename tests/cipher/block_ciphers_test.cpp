// OpenSSL's DES serves as an independent reference for the long NBS vector sets.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cipher/Bf_ecb.h"
#include "cipher/Crypto.h"
#include "cipher/Des.h"
#include "cipher/Serpent.h"
#include "cipher/Twofish.h"

#include <gtest/gtest.h>
#include <openssl/cast.h>
#include <openssl/des.h>

#include <cstring>

#include "support/CipherReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToHex;

namespace {

// Hex strings for one key, one plaintext block and its expected ciphertext.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Encrypts and decrypts one block through the cipher table's dispatch.
void CheckThroughDispatch(int32_t cipher, const Bytes& key, const Vector& v)
{
    SCOPED_TRACE(testing::Message() << "cipher " << cipher << " key " << v.key);
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    // CipherInit takes no key length, so the cipher id alone fixes how many key bytes are read. An
    // ASSERT failure here returns only from this helper, not from the calling test.
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(cipher, key.data(), ks));
    Bytes block = Hex(v.plain);
    EncipherBlock(cipher, block.data(), ks);
    EXPECT_EQ(v.cipher, ToHex(block));
    DecipherBlock(cipher, block.data(), ks);
    EXPECT_EQ(v.plain, ToHex(block));
}

// NESSIE Serpent, set 1 vectors 0 and 1 (256-bit keys) and set 1 vector 0 with a 128-bit key,
// each also iterated 100 times.
struct SerpentVector {
    const char* key;
    const char* cipher;
    const char* iterated100;
};

// Each entry holds a key, the ciphertext of an all-zero block, and the block after 100 chained
// encryptions starting from zeros.
const SerpentVector kSerpent[] = {
    {"8000000000000000000000000000000000000000000000000000000000000000", "a223aa1288463c0e2be38ebd825616c0",
     "739e0148971fd975b585eafdbd659e2c"},
    {"4000000000000000000000000000000000000000000000000000000000000000", "eae1d405570174df7df2f9966d509159",
     "df58b1ebbd9ddcc116f56c6d980a7645"},
    {"80000000000000000000000000000000", "264e5481eff42a4606abda06c0bfda3d", "efe6f058d74e357a1ca935d35e0e4f24"},
};

TEST(SerpentTest, NessieVectors)
{
    for (const SerpentVector& v : kSerpent) {
        SCOPED_TRACE(v.key);
        const Bytes key = Hex(v.key);
        unsigned char ks[SERPENT_KS_SIZE];
        // serpent_set_key takes the key length in bytes, unlike twofish_set_key below, which takes
        // bits.
        serpent_set_key(key.data(), static_cast<int>(key.size()), ks);
        unsigned char block[16] = {};
        serpent_encrypt(block, block, ks);
        EXPECT_EQ(v.cipher, ToHex(Bytes(block, block + 16)));
        unsigned char back[16];
        // Decrypts out of place; the result must be the 16 zero bytes that were encrypted.
        serpent_decrypt(block, back, ks);
        EXPECT_EQ(Bytes(16, 0), Bytes(back, back + 16));
        unsigned char iterated[16] = {};
        // Each pass encrypts the previous output in place, starting from zeros.
        for (int i = 0; i < 100; ++i)
            serpent_encrypt(iterated, iterated, ks);
        EXPECT_EQ(v.iterated100, ToHex(Bytes(iterated, iterated + 16)));
        // Only the 32-byte keys go through dispatch id 6, since CipherInit there reads a fixed key
        // length.
        if (key.size() == 32)
            CheckThroughDispatch(6, key, {v.key, "00000000000000000000000000000000", v.cipher});
    }
}

// The Twofish designers' known answers for the three key sizes, and the last entries of their
// 49-step chained tables (each key the previous plaintext and key, each plaintext the previous
// ciphertext).
const Vector kTwofish[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
     "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
     "37527be0052334b89f0cfccae87cfa20"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57ff739d4dc92c1bd7fc01700cc8216f"},
};

TEST(TwofishTest, DesignersVectors)
{
    for (const Vector& v : kTwofish) {
        SCOPED_TRACE(v.key);
        const Bytes key = Hex(v.key);
        unsigned char ks[TWOFISH_KS_SIZE];
        // The length is given in bits, and true means the key was accepted.
        ASSERT_TRUE(twofish_set_key(ks, key.data(), static_cast<int>(key.size() * 8)));
        Bytes block = Hex(v.plain);
        twofish_encrypt(ks, block.data(), block.data());
        EXPECT_EQ(v.cipher, ToHex(block));
        twofish_decrypt(ks, block.data(), block.data());
        EXPECT_EQ(v.plain, ToHex(block));
        // As with Serpent, only 32-byte keys go through dispatch, here with id 8.
        if (key.size() == 32)
            CheckThroughDispatch(8, key, v);
    }
}

TEST(TwofishTest, ChainedTables)
{
    const struct { int bits; const char* last; } chains[] = {
        {128, "5d9d4eeffa9151575524f115815a12e0"},
        {192, "e75449212beef9f4a390bd860a640941"},
        {256, "37fe26ff1cf66175f5ddf4c33b97a205"},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.bits);
        // key stays 32 bytes long; twofish_set_key reads only chain.bits / 8 of them.
        Bytes key(32, 0), plain(16, 0);
        unsigned char ks[TWOFISH_KS_SIZE];
        for (int i = 0; i < 49; ++i) {
            ASSERT_TRUE(twofish_set_key(ks, key.data(), chain.bits));
            Bytes cipher(16);
            twofish_encrypt(ks, plain.data(), cipher.data());
            Bytes next(plain);
            // Appends the first bits / 8 - 16 bytes of the old key to the old plaintext. That is 0
            // bytes for 128 bits, making the key the old plaintext, 8 for 192 and 16 for 256. The
            // resize then pads with zeros back to 32.
            next.insert(next.end(), key.begin(), key.begin() + (chain.bits / 8 - 16));
            next.resize(32, 0);
            key = next;
            plain = cipher;
        }
        // After 49 steps plain holds the last ciphertext of the chain.
        EXPECT_EQ(chain.last, ToHex(plain));
    }
}

TEST(TwofishTest, RefusesOtherKeyLengths)
{
    unsigned char ks[TWOFISH_KS_SIZE] = {};
    const unsigned char key[32] = {};
    // Neither 64 nor 255 bits is accepted.
    EXPECT_FALSE(twofish_set_key(ks, key, 64));
    EXPECT_FALSE(twofish_set_key(ks, key, 255));
}

uint32_t Word(const unsigned char* p)
{
    // Loads four bytes little-endian: 78 56 34 12 gives 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Runs one block through the local des_encrypt on two words loaded little-endian and stored back
// the same way, so the bytes keep their order in the block. encrypt is DES_ENCRYPT or DES_DECRYPT.
Bytes DesBlock(const Bytes& key, const Bytes& plain, int encrypt)
{
    des_key_schedule ks;
    des_key_sched(key.data(), &ks);
    uint32_t data[2] = {Word(plain.data()), Word(plain.data() + 4)};
    des_encrypt(data, &ks, encrypt);
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(data[0] >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(data[1] >> (8 * i));
    }
    return out;
}

Bytes OpenSslDes(Bytes key, Bytes plain)
{
    DES_key_schedule ks;
    // The parameters are copies because the OpenSSL calls take non-const blocks. The unchecked
    // set-up schedules weak keys and keys with any parity without refusing them.
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key.data()), &ks);
    Bytes out(8);
    DES_ecb_encrypt(reinterpret_cast<DES_cblock*>(plain.data()), reinterpret_cast<DES_cblock*>(out.data()), &ks,
                    DES_ENCRYPT);
    return out;
}

// FIPS 81 and NBS SP 500-20 entries (variable plaintext, variable key, S-box test), and the
// worked example of the key schedule.
const Vector kDes[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"2001010101010101", "0000000000000000", "7ad16ffb79c45926"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
};

TEST(DesTest, PublishedVectors)
{
    for (const Vector& v : kDes) {
        SCOPED_TRACE(v.key);
        // Checks both directions through the local functions, then encryption through dispatch id
        // 9.
        EXPECT_EQ(v.cipher, ToHex(DesBlock(Hex(v.key), Hex(v.plain), DES_ENCRYPT)));
        EXPECT_EQ(v.plain, ToHex(DesBlock(Hex(v.key), Hex(v.cipher), DES_DECRYPT)));
        alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
        const Bytes key = Hex(v.key);
        // The 0101010101010101 entries expect CRYPTAPI_OK_WEAK_KEY, because the weak-key test
        // below shows des_is_weak_key is 1 for that key.
        ASSERT_EQ(des_is_weak_key(key.data()) ? CRYPTAPI_OK_WEAK_KEY : CRYPTAPI_OK, CipherInit(9, key.data(), ks));
        Bytes block = Hex(v.plain);
        EncipherBlock(9, block.data(), ks);
        EXPECT_EQ(v.cipher, ToHex(block));
    }
}

TEST(DesTest, NbsVariableTextAndKeySetsAgreeWithOpenSsl)
{
    const Bytes oddKey = Hex("0101010101010101");
    for (int bit = 0; bit < 64; ++bit) {
        Bytes plain(8, 0);
        // Bits are numbered from the most significant end: bit 9 sets byte 1 to 0x40.
        plain[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        EXPECT_EQ(OpenSslDes(oddKey, plain), DesBlock(oddKey, plain, DES_ENCRYPT)) << "plaintext bit " << bit;
    }
    for (int bit = 0; bit < 64; ++bit) {
        // Bits 7, 15 and so on up to 63 are the low bits of the key bytes, which stay set as in
        // the base key.
        if (bit % 8 == 7)
            continue;
        Bytes key = oddKey;
        // Example: bit 8 sets key byte 1 to 0x81.
        key[bit / 8] = static_cast<unsigned char>((0x80 >> (bit % 8)) | 1);
        EXPECT_EQ(OpenSslDes(key, Bytes(8, 0)), DesBlock(key, Bytes(8, 0), DES_ENCRYPT)) << "key bit " << bit;
    }
}

TEST(DesTest, CbcOfFips81)
{
    const Bytes key = Hex("0123456789abcdef");
    // 24 bytes make three blocks.
    const Bytes plain = Hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    des_key_schedule ks;
    des_key_sched(key.data(), &ks);
    Bytes iv = Hex("1234567890abcdef");
    Bytes data(plain.size());
    des_ncbc_encrypt(plain.data(), data.data(), data.size(), &ks, iv.data(), DES_ENCRYPT);
    EXPECT_EQ("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", ToHex(data));
    // des_ncbc_encrypt leaves the last ciphertext block in iv, so iv is reset before decrypting.
    EXPECT_EQ("683788499a7c05f6", ToHex(iv));
    iv = Hex("1234567890abcdef");
    des_ncbc_encrypt(data.data(), data.data(), data.size(), &ks, iv.data(), DES_DECRYPT);
    EXPECT_EQ(plain, data);
}

TEST(DesTest, WeakKeysAreReportedAndStillScheduled)
{
    // 0001010101010101 differs from 0101010101010101 only in bit 0 of its first byte, yet still
    // counts as weak.
    const struct { const char* key; int result; } cases[] = {
        {"0101010101010101", -2}, {"1f1f1f1f1f1f1f1f", -2}, {"0001010101010101", -2},
        {"e0e0e0e0e0e0e0e0", -2}, {"01fe01fe01fe01fe", -2}, {"0123456789abcdef", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = Hex(c.key);
        des_key_schedule ks;
        // The 0xA5 fill makes any unwritten part of the schedule show up in the OpenSSL comparison
        // below.
        std::memset(&ks, 0xA5, sizeof(ks));
        EXPECT_EQ(c.result, des_key_sched(key.data(), &ks));
        EXPECT_EQ(c.result == -2 ? 1 : 0, des_is_weak_key(key.data()));
        // The schedule is the real one, weak or not.
        EXPECT_EQ(OpenSslDes(key, Hex("0123456789abcdef")), DesBlock(key, Hex("0123456789abcdef"), DES_ENCRYPT));
    }
    unsigned char key[8] = {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0x7F, 0x10};
    // Each byte's low bit is set or cleared to make its count of set bits odd: 0x00 becomes 0x01,
    // 0x03 becomes 0x02 and 0xFF becomes 0xFE.
    des_set_odd_parity(key);
    EXPECT_EQ("01010202fefe7f10", ToHex(Bytes(key, key + 8)));
}

// SP 800-67 Appendix B.
TEST(TripleDesTest, Sp80067Example)
{
    const Bytes keys = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    // Dispatch id 7 takes 24 key bytes, three 8-byte keys in order.
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(7, keys.data(), ks));
    Bytes data = Hex("54686520717566636b2062726f776e20666f78206a756d70");
    // The last argument is a block count: 3 blocks of 8 bytes.
    EncipherBlocks(7, data.data(), ks, 3);
    EXPECT_EQ("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", ToHex(data));
    DecipherBlocks(7, data.data(), ks, 3);
    EXPECT_EQ("54686520717566636b2062726f776e20666f78206a756d70", ToHex(data));

    // The schedule buffer holds three des_key_schedule values one after another.
    const auto* schedules = reinterpret_cast<const des_key_schedule*>(ks);
    Bytes iv = Hex("0001020304050607");
    Bytes cbc = Hex("5468652071756663");
    des_ede3_cbc_encrypt(cbc.data(), cbc.data(), 8, schedules, schedules + 1, schedules + 2, iv.data(), DES_ENCRYPT);
    Bytes expected = Hex("5468652071756663");
    // One-block CBC equals triple-DES ECB of the plaintext XOR the IV. The IV bytes are 0 to 7, so
    // byte i is XORed with i.
    for (int i = 0; i < 8; ++i)
        expected[i] ^= static_cast<unsigned char>(i);
    des_ecb3_encrypt(expected.data(), expected.data(), schedules, schedules + 1, schedules + 2, DES_ENCRYPT);
    EXPECT_EQ(expected, cbc);
    // The IV is advanced to the ciphertext block.
    EXPECT_EQ(expected, iv);
}

TEST(TripleDesTest, EqualKeysActAsSingleDesAndAreFlagged)
{
    const Bytes key = Hex("133457799bbcdff1");
    Bytes keys;
    for (int i = 0; i < 3; ++i)
        keys.insert(keys.end(), key.begin(), key.end());
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    // Three equal keys are flagged as weak but still accepted.
    EXPECT_EQ(CRYPTAPI_OK_WEAK_KEY, CipherInit(7, keys.data(), ks));
    Bytes block = Hex("0123456789abcdef");
    EncipherBlock(7, block.data(), ks);
    // With all three keys equal, the result must match the single-DES vector for the same key
    // above.
    EXPECT_EQ("85e813540f0ab405", ToHex(block));

    const auto* schedules = reinterpret_cast<const des_key_schedule*>(ks);
    uint32_t data[2] = {0x01234567, 0x89ABCDEF};
    des_encrypt3(data, schedules, schedules + 1, schedules + 2);
    des_decrypt3(data, schedules, schedules + 1, schedules + 2);
    // Encrypting then decrypting with the same three schedules must return the original words.
    EXPECT_EQ(0x01234567u, data[0]);
    EXPECT_EQ(0x89ABCDEFu, data[1]);
}

TEST(TripleDesTest, WeakAndRepeatedKeysGiveTheWeakResult)
{
    const Bytes distinct = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    const struct { const char* name; Bytes keys; int32_t result; } cases[] = {
        {"distinct", distinct, CRYPTAPI_OK},
        {"first equals third", Hex("0123456789abcdef23456789abcdef010123456789abcdef"), CRYPTAPI_OK_WEAK_KEY},
        {"first and second differ in parity bits", Hex("0123456789abcdef0022446688aaccee456789abcdef0123"),
         CRYPTAPI_OK_WEAK_KEY},
        {"a weak third key", Hex("0123456789abcdef23456789abcdef010101010101010101"), CRYPTAPI_OK_WEAK_KEY},
    };
    // In the parity case, each byte of the second key differs from the first only in bit 0 (0x01
    // against 0x00, 0x23 against 0x22), so the two keys count as equal.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, CipherInit(7, c.keys.data(), ks)) << c.name;
}

// Eric Young's Blowfish vectors, published with the algorithm. The cipher table's 56-byte key
// repeats an 8-byte key seven times, which Blowfish's cyclic key use makes the same key.
const Vector kBlowfish[] = {
    {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
};

// Reverses the byte order within each 4-byte half of an 8-byte block.
Bytes ReverseHalves(Bytes block)
{
    std::reverse(block.begin(), block.begin() + 4);
    std::reverse(block.begin() + 4, block.end());
    return block;
}

TEST(BlowfishTest, PublishedVectorsDirectlyAndWithHalvesReversed)
{
    EXPECT_STREQ("blowfish(ptr2)", BF_CRYPT_API_options());
    for (const Vector& v : kBlowfish) {
        SCOPED_TRACE(v.key);
        const Bytes shortKey = Hex(v.key);
        Bytes key;
        for (int i = 0; i < 7; ++i)
            key.insert(key.end(), shortKey.begin(), shortKey.end());
        alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(4, key.data(), ks));
        // CipherInit leaves a BF_KEY at the start of ks, which the direct calls use.
        const auto* schedule = reinterpret_cast<const BF_KEY*>(ks);

        Bytes block = Hex(v.plain);
        // The last argument is 1 to encrypt and 0 to decrypt.
        BF_CRYPT_API_ecb_encrypt(block.data(), block.data(), schedule, 1);
        EXPECT_EQ(v.cipher, ToHex(block));
        BF_CRYPT_API_ecb_encrypt(block.data(), block.data(), schedule, 0);
        EXPECT_EQ(v.plain, ToHex(block));

        // The dispatch path takes each half with its bytes in the opposite order from the direct
        // call, so input and output are reversed around it.
        block = ReverseHalves(Hex(v.plain));
        EncipherBlock(4, block.data(), ks);
        EXPECT_EQ(v.cipher, ToHex(ReverseHalves(block)));
        DecipherBlock(4, block.data(), ks);
        EXPECT_EQ(v.plain, ToHex(ReverseHalves(block)));
    }
}

// RFC 2144 B.1 and the B.2 maintenance test.
TEST(Cast128Test, Rfc2144)
{
    // Dispatch id 5 with the 16-byte key.
    CheckThroughDispatch(5, Hex("0123456712345678234567893456789a"),
                         {"0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"});

    Bytes a = Hex("0123456712345678234567893456789a");
    Bytes b = a;
    CAST_KEY ks;
    // Each of the million rounds keys from b to encrypt both halves of a, then keys from the new a
    // to encrypt both halves of b.
    for (int i = 0; i < 1000000; ++i) {
        CAST_set_key(&ks, 16, b.data());
        CAST_ecb_encrypt(a.data(), a.data(), &ks, CAST_ENCRYPT);
        CAST_ecb_encrypt(a.data() + 8, a.data() + 8, &ks, CAST_ENCRYPT);
        CAST_set_key(&ks, 16, a.data());
        CAST_ecb_encrypt(b.data(), b.data(), &ks, CAST_ENCRYPT);
        CAST_ecb_encrypt(b.data() + 8, b.data() + 8, &ks, CAST_ENCRYPT);
    }
    EXPECT_EQ("eea9d0a249fd3ba6b3436fb89d6dca92", ToHex(a));
    EXPECT_EQ("b2c95eb00c31ad7180ac05b8e83d696e", ToHex(b));
}

TEST(Cast128Test, KeySlotHoldsTheWholeKeyStructure)
{
    EXPECT_EQ(128, CipherGetKeyScheduleSize(5));
    // The slot holds a whole CAST_KEY; its size is checked apart from the 128 reported as the
    // schedule size.
    EXPECT_EQ(static_cast<int32_t>(sizeof(CAST_KEY)), CipherGetScheduleSlotSize(5));
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY];
    std::memset(ks, 0xEE, sizeof(ks));
    const Bytes key = Hex("0123456712345678234567893456789a");
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(5, key.data(), ks));
    // Bytes past the slot keep the 0xEE fill, so CipherInit writes no further than the slot.
    for (size_t i = CipherGetScheduleSlotSize(5); i < sizeof(ks); ++i)
        ASSERT_EQ(0xEE, ks[i]) << i;
    // For each ea id from 1 to 15, the slots of its cipher chain, walked until EAGetNextCipher
    // returns 0, must fit together in MAX_EXPANDED_KEY.
    for (int32_t ea = 1; ea <= 15; ++ea) {
        int32_t total = 0;
        for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
            total += CipherGetScheduleSlotSize(c);
        EXPECT_LE(total, static_cast<int32_t>(MAX_EXPANDED_KEY)) << ea;
    }
}

} // namespace

/*
 * Pins down CCrypter's stored form: a four-byte length word followed by the data, padded to whole
 * 16-byte blocks and encrypted under a key block that PrepareAESKey builds from one of three
 * preset key buffers. Expected outputs come from fixed hex strings and from the cipherref
 * reference model. Round trips, the refusal of short or broken values and the length-word check
 * show how DecryptData decides what to return.
 */
#include "cipher/Crypter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CrypterReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToBytes;
using cipherref::ToChars;
using cipherref::ToHex;

namespace {

std::vector<char> Text(const std::string& text)
{
    // Copies every byte of the string, embedded NULs included, with no terminator.
    return std::vector<char>(text.begin(), text.end());
}

std::vector<char> Pattern(size_t length)
{
    std::vector<char> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 73 + 11) & 0xFF);
    return bytes;
}

const CCrypter::eBufferKeyPreset kPresets[] = {CCrypter::eBufferKeyDefault, CCrypter::eBufferKeyService,
                                               CCrypter::eBufferKeyClient};

// The built-in key material. Stored passwords depend on it: it must never change.
const char kDefaultKeyBuffer[] = "63000000" "3d000000" "33000000" "25000000"
                                 "fa000000" "4e000000" "99000000" "2d000000";
const char kServiceKeyBuffer[] = "49000000" "67000000" "6d000000" "aa000000"
                                 "88000000" "04000000" "c3000000" "15000000";
const char kClientKeyBuffer[] = "13000000" "c6000000" "f1000000" "34000000"
                                "e9000000" "52000000" "2b000000" "b8000000";
// Found at bytes 32 to 47 of every prepared key block, whichever key buffer is used.
const char kAesKey[] = "20bb79e9948ebec72a1584ddeb2bf1ed";

TEST(CrypterTest, BuiltInKeyMaterial)
{
    EXPECT_EQ(kDefaultKeyBuffer, ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault))));
    EXPECT_EQ(kServiceKeyBuffer, ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyService))));
    EXPECT_EQ(kClientKeyBuffer, ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyClient))));
    const std::vector<char> block = CCrypter::PrepareAESKey(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault));
    EXPECT_EQ(kAesKey, ToHex(Bytes(block.begin() + 32, block.begin() + 48)));
}

// A fixed input under the built-in key material: any change of the stored form fails here.
TEST(CrypterTest, KnownStoredForms)
{
    struct Known {
        CCrypter::eBufferKeyPreset preset;
        std::string data;
        const char* stored;
    };
    const Known known[] = {
        {CCrypter::eBufferKeyDefault, "", "f4ece13bddc88c71aafe70b3848f1716"},
        {CCrypter::eBufferKeyDefault, "quib", "046af99181fa4420965fa0f05166fa8e"},
        {CCrypter::eBufferKeyDefault, "correct horse battery staple",
         "a3746840f9a6fa01a2c916857d70c99f4fec191305c7cacaf05874735ed61b9f"},
        {CCrypter::eBufferKeyService, "quib", "66baf3c1efbdb22c6710ee5dcf1ef292"},
        {CCrypter::eBufferKeyClient, "quib", "7d2216ccbcf4d0a91dbfbdc530704156"},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.data);
        // The same input and preset must give exactly these bytes, and these bytes must decrypt
        // back to the input.
        EXPECT_EQ(k.stored, ToHex(ToBytes(CCrypter::EncryptData(Text(k.data), k.preset))));
        EXPECT_EQ(Text(k.data), CCrypter::DecryptData(ToChars(Hex(k.stored)), k.preset));
    }
}

TEST(CrypterTest, StoredFormFollowsTheFrameAndCipherDefinition)
{
    for (CCrypter::eBufferKeyPreset preset : kPresets) {
        const Bytes keyBuffer = ToBytes(CCrypter::GetKeyBuffer(preset));
        // The lengths pair up around block edges: once the four-byte word is added, 12 and 13, 28
        // and 29, and 44 and 45 fall on either side of 16, 32 and 48 bytes.
        for (size_t length : {0, 1, 11, 12, 13, 27, 28, 29, 44, 45, 100, 1000}) {
            SCOPED_TRACE(testing::Message() << "preset " << preset << " length " << length);
            const std::vector<char> data = Pattern(length);
            EXPECT_EQ(ToHex(cipherref::StoredForm(keyBuffer, Hex(kAesKey), ToBytes(data))),
                      ToHex(ToBytes(CCrypter::EncryptData(data, preset))));
        }
    }
}

TEST(CrypterTest, StoredLengthIsTheFrameRoundedToBlocks)
{
    // Stored size is the data length plus 4, rounded up to 16: 12 gives 16 and fills one block, 13
    // gives 17 and needs 32, and 1000 gives 1004 and then 1008. Empty data still takes one block.
    const std::pair<size_t, size_t> lengths[] = {{0, 16},  {1, 16},  {12, 16}, {13, 32},
                                                 {16, 32}, {28, 32}, {29, 48}, {1000, 1008}};
    for (const auto& [data, stored] : lengths)
        EXPECT_EQ(stored, CCrypter::EncryptData(Pattern(data), CCrypter::eBufferKeyDefault).size()) << data;
}

TEST(CrypterTest, RoundTripsUnderEveryPreset)
{
    const std::vector<char> values[] = {
        {}, Text("pw"), Pattern(12), Pattern(16), Pattern(28), Text(std::string("a\0b\"\n", 5)), Pattern(100000),
    };
    for (CCrypter::eBufferKeyPreset preset : kPresets) {
        for (const std::vector<char>& value : values) {
            SCOPED_TRACE(testing::Message() << "preset " << preset << " length " << value.size());
            const std::vector<char> stored = CCrypter::EncryptData(value, preset);
            EXPECT_EQ(value, CCrypter::DecryptData(stored, preset));
            // A second encryption gives the same bytes, so the stored form holds nothing that
            // varies from call to call.
            EXPECT_EQ(stored, CCrypter::EncryptData(value, preset));
            const std::vector<char> keyBuffer = CCrypter::GetKeyBuffer(preset);
            // Passing a preset and passing its key buffer directly must give the same results.
            EXPECT_EQ(stored, CCrypter::EncryptData(value, keyBuffer));
            EXPECT_EQ(value, CCrypter::DecryptData(stored, keyBuffer));
        }
    }
}

TEST(CrypterTest, UnknownPresetsActAsTheDefault)
{
    const std::vector<char> value = Text("secret");
    const std::vector<char> stored = CCrypter::EncryptData(value, CCrypter::eBufferKeyDefault);
    // Values outside the three presets, negative ones included, select the default key buffer.
    for (int32_t preset : {3, -1, 1000}) {
        const auto p = static_cast<CCrypter::eBufferKeyPreset>(preset);
        EXPECT_EQ(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault), CCrypter::GetKeyBuffer(p));
        EXPECT_EQ(stored, CCrypter::EncryptData(value, p));
        EXPECT_EQ(value, CCrypter::DecryptData(stored, p));
    }
}

TEST(CrypterTest, OtherKeyMaterialDoesNotGiveTheValueBack)
{
    const std::vector<char> value = Text("administrator password");
    const std::vector<char> stored = CCrypter::EncryptData(value, CCrypter::eBufferKeyDefault);
    // Only inequality is checked, so a wrong key need not give an empty result.
    EXPECT_NE(value, CCrypter::DecryptData(stored, CCrypter::eBufferKeyService));
    EXPECT_NE(value, CCrypter::DecryptData(stored, CCrypter::eBufferKeyClient));
    EXPECT_NE(stored, CCrypter::EncryptData(value, CCrypter::eBufferKeyService));
}

TEST(CrypterTest, ShortOrBrokenValuesDecryptToEmpty)
{
    const std::vector<char> stored = CCrypter::EncryptData(Text("0123456789abcdef"), CCrypter::eBufferKeyDefault);
    // Sixteen bytes plus the length word make 20, which rounds up to 32.
    ASSERT_EQ(32u, stored.size());
    // Every prefix shorter than one block must decrypt to nothing.
    for (size_t length = 0; length < 16; ++length)
        EXPECT_TRUE(CCrypter::DecryptData(std::vector<char>(stored.begin(), stored.begin() + length),
                                          CCrypter::eBufferKeyDefault).empty()) << length;

    // Values that are not whole blocks are refused rather than returning bytes that were
    // never decrypted.
    const std::vector<char> shortValue = CCrypter::EncryptData(Text("pw"), CCrypter::eBufferKeyDefault);
    for (size_t extra : {1, 4, 15}) {
        std::vector<char> longer = shortValue;
        longer.insert(longer.end(), extra, 'x');
        EXPECT_TRUE(CCrypter::DecryptData(longer, CCrypter::eBufferKeyDefault).empty()) << extra;
    }
    // A 20-byte prefix is longer than one block but not a multiple of 16, so it is refused as
    // well.
    EXPECT_TRUE(CCrypter::DecryptData(std::vector<char>(stored.begin(), stored.begin() + 20),
                                      CCrypter::eBufferKeyDefault).empty());
}

TEST(CrypterTest, LengthWordIsChecked)
{
    // A decrypted length word of 0 or above the value's length minus 4 gives an empty result.
    const std::vector<char> key = CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault);
    for (uint32_t word : {0u, 1u, 12u, 13u, 28u, 29u, 0xFFFFFFFFu}) {
        for (uint32_t frameLength : {16u, 32u}) {
            const std::vector<char> plain = Pattern(frameLength);
            std::vector<char> frame = plain;
            for (int i = 0; i < 4; ++i)
                frame[i] = static_cast<char>(word >> (8 * i));
            ASSERT_TRUE(CCrypter::PerformCryptOperation(true, frame, key));
            // The expected result is the bytes after the word, as many as the word says: in a
            // 16-byte frame 12 returns 12 bytes, while 13 is more than 16 minus 4 and returns
            // nothing, as does 0xFFFFFFFF.
            const size_t length = word <= frameLength - 4 ? word : 0;
            EXPECT_EQ(std::vector<char>(plain.begin() + 4, plain.begin() + 4 + length), CCrypter::DecryptData(frame, key))
                << word << " in " << frameLength;
        }
    }
}

TEST(CrypterTest, RawKeyBlockLayout)
{
    const std::vector<char> aesKey = ToChars(Hex(kAesKey));

    const std::vector<char> keyBuffer = CCrypter::GetKeyBuffer(CCrypter::eBufferKeyClient);
    // Whatever the key buffer holds, the block is 512 bytes and zero apart from the key buffer and
    // the AES key.
    std::vector<char> expected(512, 0);
    std::copy(keyBuffer.begin(), keyBuffer.end(), expected.begin());
    std::copy(aesKey.begin(), aesKey.end(), expected.begin() + 32);
    EXPECT_EQ(expected, CCrypter::PrepareAESKey(keyBuffer));

    const std::vector<char> shortKey = Pattern(10);
    expected.assign(512, 0);
    std::copy(shortKey.begin(), shortKey.end(), expected.begin());
    std::copy(aesKey.begin(), aesKey.end(), expected.begin() + 32);
    EXPECT_EQ(expected, CCrypter::PrepareAESKey(shortKey));

    // The key buffer is copied from offset 0 and the AES key is written over offset 32 after it,
    // so a 64-byte buffer keeps its bytes 0 to 31 and 48 to 63 but loses bytes 32 to 47.
    const std::vector<char> longKey = Pattern(64);
    expected.assign(512, 0);
    std::copy(longKey.begin(), longKey.end(), expected.begin());
    std::copy(aesKey.begin(), aesKey.end(), expected.begin() + 32);
    EXPECT_EQ(expected, CCrypter::PrepareAESKey(longKey));
}

TEST(CrypterDeathTest, KeyBufferLongerThan64BytesEndsTheProcess)
{
    // The pattern matches the text of the failed size check, so 65 bytes already end the process,
    // both in PrepareAESKey and through EncryptData with a key buffer.
    EXPECT_DEATH(CCrypter::PrepareAESKey(Pattern(65)), "bufKey\\.size\\(\\) <= 64");
    EXPECT_DEATH(CCrypter::EncryptData(Text("pw"), Pattern(100)), "bufKey\\.size\\(\\) <= 64");
}

TEST(CrypterTest, ContextIsAes128InCbcMode)
{
    // The opened context belongs to the caller, who releases it with CryptApiClose.
    CRYPTO_INFO_t* context = CCrypter::GetCryptContext(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault));
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(3, context->ea);
    EXPECT_EQ(CRYPTAPI_MODE_CBC, context->mode);
    CryptApiClose(context);
}

} // namespace

/*
 * Checks the base64 helpers against the RFC 4648 vectors and a round trip of every byte value. It
 * also checks where decoding stops when the input is not a clean run of whole groups.
 */
#include <gtest/gtest.h>

#include <string>

#include "web/base64.h"

namespace {

// RFC 4648, section 10.
const struct {
    const char* plain;
    const char* encoded;
} kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors)
{
    // Each vector is run both ways: the plain text is encoded and the encoded form is decoded
    // back.
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.plain);
        const std::string plain = v.plain;
        EXPECT_EQ(v.encoded, base64_encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()));
        EXPECT_EQ(plain, base64_decode(v.encoded));
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const std::string encoded = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(bytes, base64_decode(encoded));
    // Beyond the round trip, the encoded text holds only alphabet characters and '=', so none of
    // the 256 values maps outside the alphabet.
    EXPECT_EQ(std::string::npos, encoded.find_first_not_of(base64_chars + "="));
}

TEST(Base64, DecodingStopsAtPaddingBlankOrForeignCharacter)
{
    // Two or three leftover characters still give one or two bytes, as 'Zm9vYg' gives 'foob'.
    // Everything after the first '=', blank, line break or foreign character is dropped.
    const struct {
        const char* encoded;
        std::string decoded;
    } cases[] = {
        // A single character after the last whole group gives nothing.
        {"Zm9vY", "foo"},
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        {"Zm8=Zm9v", "fo"},
        {"Zm9v Zm9v", "foo"},
        {"Zm9v\nZm9v", "foo"},
        {"Zm9v-Zm9v", "foo"},
        {"=Zm9v", ""},
        {"Y2hpZWY6cXVpYg==", "chief:quib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(c.decoded, base64_decode(c.encoded));
    }
    // Built with its length, this string keeps the zero byte at index 4, and decoding stops there,
    // giving the first group only.
    EXPECT_EQ("foo", base64_decode(std::string("Zm9v\0Zm9v", 9)));
}

} // namespace

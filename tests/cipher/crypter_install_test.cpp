// Key material configured by the installation in "install.cfg".
#include "cipher/Crypter.h"

#include "platform/Functions.h"
#include "platform/InstallSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/CrypterReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToBytes;
using cipherref::ToHex;

namespace {

// Checks that key values read from the installation settings file replace CCrypter's built-in key
// material, and that absent or malformed values leave it in place. Each test writes a settings
// file into its own temporary directory through Load, which reinitialises CInstallSettings, then
// compares key buffers and stored forms with the reference model. SetUp takes the stored form of a
// fixed value before any Load, and TearDown loads an empty section so that the tests after it
// start from the built-in keys again.
class InstallKeyMaterialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // and not a string literal.
        char dir[] = "/tmp/kr_crypter_install_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        m_file = m_dir + "/install.cfg";
        // Taken before this test loads anything, so it holds the built-in result only if the
        // previous test's TearDown restored the built-in keys.
        m_builtInStored = CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault);
    }

    void TearDown() override
    {
        // Back to the built-in values for the tests that follow.
        Load("");
        std::remove(m_file.c_str());
        rmdir(m_dir.c_str());
    }

    void Load(const std::string& values)
    {
        // The file is truncated and rewritten on each call, so each Load replaces every configured
        // value instead of adding to them.
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out << "[Root]\n    [Install]\n" << values << "    [/Install]\n[/Root]\n";
        out.close();
        CInstallSettings::Initialize(utf8_to_utf16(m_file));
    }

    static std::string Value(const std::string& name, const std::string& text)
    {
        return "        {" + name + "} = \"" + text + "\"\n";
    }

    std::string m_dir;
    std::string m_file;
    const std::vector<char> m_value{'q', 'u', 'i', 'b'};
    std::vector<char> m_builtInStored;
};

TEST_F(InstallKeyMaterialTest, ConfiguredValuesReplaceTheBuiltInOnes)
{
    Load(Value("DefaultCryptKey", "0102030405060708") + Value("ServiceCryptKey", "a0b0c0d0e0f0aabb") +
         Value("ClientCryptKey", "FFEEDDCCBBAA9988") + Value("AesCryptKey", "000102030405060708090a0b0c0d0e0f"));

    // Each hex byte of a configured key becomes one four-byte little-endian word: 01 gives
    // 01000000, so 16 hex digits fill the 32-byte buffer.
    EXPECT_EQ("0100000002000000030000000400000005000000060000000700000008000000",
              ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault))));
    EXPECT_EQ("a0000000b0000000c0000000d0000000e0000000f0000000aa000000bb000000",
              ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyService))));
    EXPECT_EQ("ff000000ee000000dd000000cc000000bb000000aa0000009900000088000000",
              ToHex(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyClient))));

    const std::vector<char> stored = CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault);
    // The configured AesCryptKey takes the place of the built-in AES key in the stored form.
    EXPECT_EQ(ToHex(cipherref::StoredForm(ToBytes(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault)),
                                          Hex("000102030405060708090a0b0c0d0e0f"), ToBytes(m_value))),
              ToHex(ToBytes(stored)));
    EXPECT_NE(m_builtInStored, stored);
    EXPECT_EQ(m_value, CCrypter::DecryptData(stored, CCrypter::eBufferKeyDefault));
    // The value stored before the Load no longer decrypts, because the default key buffer has
    // changed.
    EXPECT_NE(m_value, CCrypter::DecryptData(m_builtInStored, CCrypter::eBufferKeyDefault));
}

TEST_F(InstallKeyMaterialTest, AbsentValuesKeepTheBuiltInOnes)
{
    Load(Value("ServiceCryptKey", "a0b0c0d0e0f0aabb"));
    // Setting only ServiceCryptKey leaves both the default key buffer and the AES key at their
    // built-in values.
    EXPECT_EQ(m_builtInStored, CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault));
    EXPECT_EQ(m_value, CCrypter::DecryptData(m_builtInStored, CCrypter::eBufferKeyDefault));
}

TEST_F(InstallKeyMaterialTest, MalformedValuesFallBackToTheBuiltInOnes)
{
    const std::vector<char> builtInKey = CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault);
    // Empty text, five bytes, seventeen digits, non-hex characters and a leading space: each one
    // must be rejected both as the default key and as the AES key.
    for (const char* text : {"", "0102030405", "01020304050607080", "01020304050607zz", " 102030405060708"}) {
        SCOPED_TRACE(text);
        Load(Value("DefaultCryptKey", text) + Value("AesCryptKey", text));
        EXPECT_EQ(builtInKey, CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault));
        EXPECT_EQ(m_builtInStored, CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault));
    }
}

} // namespace

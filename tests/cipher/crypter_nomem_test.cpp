// Cipher contexts that cannot be allocated. This executable replaces calloc so that the
// allocation of a context can be made to fail; the rest goes to the allocator that free
// belongs to, AddressSanitizer's where it runs.
#include "cipher/Crypter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// Replaces the process's calloc so that allocating a cipher context can be made to fail, then
// checks how CryptApiOpen and the CCrypter helpers report that failure. The replacement refuses a
// request only while g_failContextAllocation is set and only when the request's total size equals
// sizeof(CRYPTO_INFO_t). Every other request goes to AddressSanitizer's interceptor when that is
// built in, and to glibc's calloc otherwise. SetUp makes a stored value before it raises the flag,
// and TearDown lowers the flag again.
extern "C" void* __interceptor_calloc(size_t count, size_t size);
#define KORVEL_REAL_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_calloc(size_t count, size_t size);
#define KORVEL_REAL_CALLOC __libc_calloc
#endif

namespace {
std::atomic<bool> g_failContextAllocation{false};
}

extern "C" void* calloc(size_t count, size_t size)
{
    // The match is on count times size, so any request with that total fails while the flag is
    // set, however the total is split.
    if (count * size == sizeof(CRYPTO_INFO_t) && g_failContextAllocation.load(std::memory_order_relaxed))
        return nullptr;
    return KORVEL_REAL_CALLOC(count, size);
}

namespace {

class NoContextMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_value = std::vector<char>{'s', 'e', 'c', 'r', 'e', 't'};
        m_stored = CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault);
        // Six bytes plus the four-byte length word round up to one 16-byte block.
        ASSERT_EQ(16u, m_stored.size());
        // Raised only after the EncryptData call above has succeeded, so m_stored is a real stored
        // value.
        g_failContextAllocation = true;
    }
    void TearDown() override { g_failContextAllocation = false; }

    std::vector<char> m_value;
    std::vector<char> m_stored;
};

TEST_F(NoContextMemoryTest, OpenReportsNoMemory)
{
    // The key block is built while the flag is set, and only the context allocation inside
    // CryptApiOpen is expected to fail.
    std::vector<char> block = CCrypter::PrepareAESKey(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault));
    CRYPTAPI_GUID algorithm = GUID_ENCRYPTION_AES128;
    int32_t mode = CRYPTAPI_MODE_CBC;
    CRYPTO_INFO_t* context = nullptr;
    EXPECT_EQ(CRYPTAPI_ERR_NO_MEMORY, CryptApiOpen(&algorithm, nullptr, &mode, nullptr, 0,
                                                   reinterpret_cast<unsigned char*>(block.data()), &context));
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(nullptr, CCrypter::GetCryptContext(CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault)));
}

TEST_F(NoContextMemoryTest, EncryptionNeverReturnsTheClearFrame)
{
    // Even empty input must give an empty result and not the unencrypted frame.
    EXPECT_TRUE(CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault).empty());
    EXPECT_TRUE(CCrypter::EncryptData({}, CCrypter::eBufferKeyService).empty());
}

TEST_F(NoContextMemoryTest, DecryptionGivesNothing)
{
    EXPECT_TRUE(CCrypter::DecryptData(m_stored, CCrypter::eBufferKeyDefault).empty());
}

TEST_F(NoContextMemoryTest, InPlaceOperationReportsFailureAndLeavesTheData)
{
    std::vector<char> data(32, 'x');
    EXPECT_FALSE(CCrypter::PerformCryptOperation(true, data, CCrypter::GetKeyBuffer(CCrypter::eBufferKeyDefault)));
    // A failed in-place call must leave all 32 bytes as they were.
    EXPECT_EQ(std::vector<char>(32, 'x'), data);
}

TEST_F(NoContextMemoryTest, WorksAgainOnceMemoryIsThere)
{
    g_failContextAllocation = false;
    // Matching the value from SetUp shows that the earlier failures left nothing behind that
    // changes later results.
    EXPECT_EQ(m_stored, CCrypter::EncryptData(m_value, CCrypter::eBufferKeyDefault));
    EXPECT_EQ(m_value, CCrypter::DecryptData(m_stored, CCrypter::eBufferKeyDefault));
}

} // namespace

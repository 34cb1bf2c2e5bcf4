#pragma once
#include <cstdint>

#include "cipher/Crypto.h"
#include "support/CipherReference.h"

// A context opened through the library's interface with a raw key block, closed at the end.
class CipherContext {
public:
    CipherContext(const CRYPTAPI_GUID& algorithm, int32_t mode, cipherref::Bytes block)
    {
        CRYPTAPI_GUID id = algorithm;
        m_result = CryptApiOpen(&id, nullptr, &mode, nullptr, 0, block.data(), &m_context);
    }
    // By the algorithm's index in the algorithm table.
    CipherContext(int32_t ea, int32_t mode, cipherref::Bytes block) : CipherContext(EncryptionAlgorithms[ea].Guid, mode, block) {}
    ~CipherContext() { CryptApiClose(m_context); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    int32_t result() const { return m_result; }
    const CRYPTO_INFO_t* get() const { return m_context; }

private:
    CRYPTO_INFO_t* m_context = nullptr;
    int32_t m_result = -1;
};

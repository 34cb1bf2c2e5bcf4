/*
 * Encrypts or decrypts one 8-byte Blowfish block through OpenSSL's BF_encrypt and BF_decrypt. The
 * two entry points differ only in whether the block's halves are loaded and stored little-endian
 * or big-endian.
 */
#include "cipher/Bf_ecb.h"

#include "cipher/Endian.h"

namespace {

void Block(BF_LONG* halves, const BF_KEY* schedule, int encrypt)
{
    // Any nonzero encrypt value encrypts.
    if (encrypt)
        BF_encrypt(halves, schedule);
    else
        BF_decrypt(halves, schedule);
}

}

void BF_ecb_le_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* schedule, int encrypt)
{
    BF_LONG halves[2] = {LE32Load(in), LE32Load(in + 4)};
    Block(halves, schedule, encrypt);
    LE32Store(static_cast<uint32_t>(halves[0]), out);
    LE32Store(static_cast<uint32_t>(halves[1]), out + 4);
}

void BF_CRYPT_API_ecb_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* schedule, int encrypt)
{
    BF_LONG halves[2] = {BE32Load(in), BE32Load(in + 4)};
    Block(halves, schedule, encrypt);
    BE32Store(static_cast<uint32_t>(halves[0]), out);
    BE32Store(static_cast<uint32_t>(halves[1]), out + 4);
}

const char* BF_CRYPT_API_options()
{
    return "blowfish(ptr2)";
}

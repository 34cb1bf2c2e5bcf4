/*
 * Encrypts or decrypts one 8-byte Triple DES block, loading and storing the two words
 * little-endian so that in and out may alias.
 */
#include "cipher/Des.h"

#include "cipher/Endian.h"

void des_ecb3_encrypt(const unsigned char* in, unsigned char* out, const des_key_schedule* ks1,
                      const des_key_schedule* ks2, const des_key_schedule* ks3, int encrypt)
{
    uint32_t data[2] = {LE32Load(in), LE32Load(in + 4)};
    if (encrypt)
        des_encrypt3(data, ks1, ks2, ks3);
    else
        des_decrypt3(data, ks1, ks2, ks3);
    LE32Store(data[0], out);
    LE32Store(data[1], out + 4);
}

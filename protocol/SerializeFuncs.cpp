/*
 * Packs and unpacks the 16-byte message header: four 32-bit big-endian fields at offsets 0, 4, 8
 * and 12, holding the length, the random value, the command and the request id.
 */
#include "protocol/SerializeFuncs.h"

#include <cstdint>

namespace {

void PutInt32(char* out, int value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    // Example: 300 is written as 00 00 01 2C; a negative value is written as its two's-complement
    // bits.
    out[0] = static_cast<char>((bits >> 24) & 0xFF);
    out[1] = static_cast<char>((bits >> 16) & 0xFF);
    out[2] = static_cast<char>((bits >> 8) & 0xFF);
    out[3] = static_cast<char>(bits & 0xFF);
}

int32_t GetInt32(const char* in)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
    const uint32_t bits = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                          (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return static_cast<int32_t>(bits);
}

} // namespace

void WriteHeader(char* out, int bodyLength, int randomValue, int command, int requestId)
{
    PutInt32(out, bodyLength);
    PutInt32(out + 4, randomValue);
    PutInt32(out + 8, command);
    PutInt32(out + 12, requestId);
}

void ReadHeader(const char* in, long long& bodyLength, int& command, int& requestId)
{
    // The bytes FF FF FF FF read back as -1, so a length above 2^31-1 arrives negative in the long
    // long.
    bodyLength = GetInt32(in);
    command = GetInt32(in + 8);
    requestId = GetInt32(in + 12);
}

#pragma once
#include <cstddef>
#include <cstdint>

// Byte order of words in byte buffers, independent of the host's byte order.

inline uint32_t LE32Load(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void LE32Store(uint32_t value, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t BE32Load(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void BE32Store(uint32_t value, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline uint64_t LE64Load(const unsigned char* p)
{
    return uint64_t(LE32Load(p)) | uint64_t(LE32Load(p + 4)) << 32;
}

inline void LE64Store(uint64_t value, unsigned char* p)
{
    LE32Store(static_cast<uint32_t>(value), p);
    LE32Store(static_cast<uint32_t>(value >> 32), p + 4);
}

inline uint64_t BE64Load(const unsigned char* p)
{
    return uint64_t(BE32Load(p)) << 32 | uint64_t(BE32Load(p + 4));
}

inline void BE64Store(uint64_t value, unsigned char* p)
{
    BE32Store(static_cast<uint32_t>(value >> 32), p);
    BE32Store(static_cast<uint32_t>(value), p + 4);
}

inline uint16_t MirrorBytes16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

inline uint32_t MirrorBytes32(uint32_t v)
{
    return __builtin_bswap32(v);
}

inline uint64_t MirrorBytes64(uint64_t v)
{
    return __builtin_bswap64(v);
}

// Reverses the byte order of each 32-bit word of a buffer of byteCount bytes, in place.
inline void LongReverse(uint32_t* words, size_t byteCount)
{
    for (size_t i = 0; i < byteCount / 4; ++i)
        words[i] = MirrorBytes32(words[i]);
}

// Reverses the byte order of count 32-bit words in place.
inline void bsw_32(uint32_t* words, size_t count)
{
    LongReverse(words, count * 4);
}

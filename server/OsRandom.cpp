/*
 * Fills buffers from getrandom, then builds and checks UUID text from such bytes.
 */
#include "server/OsRandom.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

#include "platform/Log.h"

void GetOsRandomBytes(void* buffer, size_t size)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // With flags 0 the call blocks only until the source is first seeded; a short read loops
        // for the rest.
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        // An interrupted call is retried. Any other failure is logged once, and the rest of the
        // buffer is filled from std::random_device, one low byte per call.
        if (got < 0 && errno == EINTR)
            continue;
        CKRLog::LogData("getrandom failed. Error code: " + std::to_string(errno));
        std::random_device device;
        for (; done < size; ++done)
            out[done] = static_cast<unsigned char>(device());
    }
}

std::string GenerateUuidText()
{
    unsigned char bytes[16];
    GetOsRandomBytes(bytes, sizeof(bytes));
    // Sets the version nibble to 4, and the top two bits of byte 8 to 10.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

bool IsUuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only dash positions and lower-case hex digits are checked, not the version or variant
        // bits, so upper-case text fails.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

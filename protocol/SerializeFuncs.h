#pragma once

// Writes the 16 header bytes (big-endian fields) to out, which holds at least 16 bytes.
void WriteHeader(char* out, int bodyLength, int randomValue, int command, int requestId);

// Reads the body length (sign-extended), command and request id from the 16 bytes at in;
// the random value is skipped.
void ReadHeader(const char* in, long long& bodyLength, int& command, int& requestId);

#pragma once
#include <string>

#include "media/devices/OptionRecords.h"

struct mg_connection;

// What civetweb says while the web server starts, kept for the one log line of a start that
// failed. Its own lock guards it; nothing here waits on the network or the disk.
class CStartMessages {
public:
    // Keeps what civetweb says from now on (the first message only).
    static void Begin();
    // Stops keeping and answers the message kept, or an empty text.
    static std::string End();
    // civetweb's log_message callback: keeps the message during a start and writes nothing, so
    // a peer's failed handshakes never reach the log.
    static int Collect(const mg_connection* conn, const char* message);
};

// The log line of a start that failed: what the web server could not do and why. The
// certificate's problem when TLS is on and the certificate does not load (reads its file),
// otherwise civetweb's message.
std::string StartFailureLine(const CDataHttpOptions& options, const std::string& civetwebMessage);

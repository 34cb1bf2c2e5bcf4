#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "media/thumbnails/ThumbnailMaker.h"

// The messages between the service and a thumbnail worker over a Unix stream socket. Each is a
// header (its kind and the length of its body) and the body. The worker first says whether it
// is ready; then each request carries the stored file's descriptor (SCM_RIGHTS) with its header
// and is answered by one thumbnail, empty when none could be made.
enum class ThumbnailMessage : std::uint32_t { eReady = 1, eFailed = 2, eRequest = 3, eThumbnail = 4 };

// A body larger than this is refused by the receiver.
constexpr std::uint64_t kMaxThumbnailMessageBytes = std::uint64_t(256) << 20;

struct ThumbnailFrame {
    ThumbnailMessage kind = ThumbnailMessage::eFailed;
    std::vector<char> body;
    // The descriptor that came with the header (close-on-exec, the receiver's to close); -1 when none.
    int fd = -1;
};

enum class ReceiveResult { eReceived, eClosed, eTimedOut, eBroken };

// Sends one whole message, with fd attached when it is not -1. Waits until the peer has taken
// what does not fit the socket's buffer; false when the peer has gone or the socket fails.
bool SendThumbnailMessage(int socket, ThumbnailMessage kind, const std::vector<char>& body, int fd = -1);

// Receives one whole message, waiting until deadline. eClosed when the peer closed before its
// first byte, eBroken when it closed inside it or sent a message no sender writes.
ReceiveResult ReceiveThumbnailMessage(int socket, std::chrono::steady_clock::time_point deadline,
                                      ThumbnailFrame& frame);

// A request's body and back; the descriptor travels beside it. false when the body is no request.
std::vector<char> EncodeThumbnailRequest(const ThumbnailRequest& request);
bool DecodeThumbnailRequest(const std::vector<char>& body, ThumbnailRequest& request);

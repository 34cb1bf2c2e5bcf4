/*
 * Runs the worker's request loop. Each message is received against the idle deadline, checked and
 * decoded, then answered under a CPU limit and an alarm. The request's descriptor is closed before
 * the reply goes back as one thumbnail message.
 */
#include "media/thumbnails/worker/ThumbnailServe.h"

#include <exception>
#include <unistd.h>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/worker/ThumbnailWire.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned BackstopSeconds(const ThumbnailWorkerLimits& limits)
{
    // Twice the request time, rounded up to whole seconds for alarm: 30000 ms gives 60. Rounding
    // up keeps a short request from giving 0, which would arm no alarm.
    return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(limits.request * 2).count());
}

// The thumbnail of one request, within its CPU time; false when the maker threw or the CPU
// time could not be bounded.
bool Answer(IThumbnailMaker& maker, const ThumbnailRequest& request, const ThumbnailWorkerLimits& limits,
            std::vector<char>& out)
{
    // A video gets its fixed CPU time; a picture gets one scaled by the pixels and scans from its
    // header.
    if (!LimitCpuFromNow(request.video ? limits.videoCpu : PictureCpu(limits, request.pixels, request.scans)))
        return false;
    alarm(BackstopSeconds(limits));
    try {
        maker.Make(request, out);
    } catch (...) {
        return false;
    }
    alarm(0);
    return true;
}

} // namespace

bool ServeThumbnails(int socket, IThumbnailMaker& maker, const ThumbnailWorkerLimits& limits)
{
    for (;;) {
        ThumbnailFrame frame;
        const ReceiveResult received = ReceiveThumbnailMessage(socket, Clock::now() + limits.idle, frame);
        if (received == ReceiveResult::eTimedOut || received == ReceiveResult::eClosed)
            return true;
        ThumbnailRequest request;
        const bool valid = received == ReceiveResult::eReceived && frame.kind == ThumbnailMessage::eRequest &&
                           frame.fd >= 0 && DecodeThumbnailRequest(frame.body, request);
        // The descriptor is closed below through frame.fd on every path, whether the request was
        // valid or not.
        request.fd = frame.fd;
        std::vector<char> thumbnail;
        const bool answered = valid && Answer(maker, request, limits, thumbnail);
        if (frame.fd >= 0)
            close(frame.fd);
        // When the answer fails, nothing is sent and the worker ends.
        if (!answered || !SendThumbnailMessage(socket, ThumbnailMessage::eThumbnail, thumbnail))
            return false;
    }
}

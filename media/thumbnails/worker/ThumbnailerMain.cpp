// korvelsync-thumbnailer: the thumbnail worker that the service starts beside itself
// (media/thumbnails/ThumbnailWorker.h), with its socket as descriptor 3 and its command line written by
// ThumbnailWorkerArguments. It loads the thumbnail module, gives up root, takes its limits,
// says whether it is ready, then answers requests until it is idle or the service leaves.
#include <exception>
#include <string>
#include <vector>

#include "media/thumbnails/worker/ThumbnailModule.h"
#include "media/thumbnails/worker/ThumbnailServe.h"
#include "media/thumbnails/worker/ThumbnailWire.h"
#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"
#include "media/thumbnails/worker/WorkerPrivileges.h"

namespace {

// Tells the service why no thumbnails can be made; the exit status.
int Refuse(const std::string& cause)
{
    SendThumbnailMessage(kThumbnailWorkerSocket, ThumbnailMessage::eFailed, std::vector<char>(cause.begin(), cause.end()));
    return 1;
}

int Run(int argc, const char* const* argv)
{
    std::string module, error;
    ThumbnailWorkerLimits limits;
    if (!ParseThumbnailWorkerArguments(argc, argv, module, limits))
        return Refuse("the thumbnail worker was started with a command line it does not take");
    IThumbnailMaker* maker = LoadThumbnailModule(module, error);
    if (!maker)
        return Refuse("the thumbnail module cannot be loaded: " + error);
    if (!GiveUpRoot(error))
        return Refuse("the thumbnail worker cannot give up root: " + error);
    if (!LimitWorker(limits.memoryBytes, error))
        return Refuse("the thumbnail worker " + error);
    if (!SendThumbnailMessage(kThumbnailWorkerSocket, ThumbnailMessage::eReady, {}))
        return 1;
    return ServeThumbnails(kThumbnailWorkerSocket, *maker, limits) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception&) {
        // An allocation failure: the service answers the request it waits for with no thumbnail.
        return 1;
    }
}

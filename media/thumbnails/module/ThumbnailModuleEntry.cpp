/*
 * Exports the module's C entry point. It returns one static maker that sends each request to the
 * video or image creator and empties out on any std::exception, so no partial thumbnail is handed
 * back.
 */
#include <exception>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/module/ThumbnailCreator.h"

namespace {

class CThumbnailMaker final : public IThumbnailMaker {
public:
    void Make(const ThumbnailRequest& request, std::vector<char>& out) override
    {
        out.clear();
        try {
            if (request.video)
                CVideoThumbnailCreator().Create(out, request);
            else
                CImageThumbnailCreator().Create(out, request);
        } catch (const std::exception&) {
            // cv::Exception from a file OpenCV refuses, or an allocation failure.
            out.clear();
        }
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IThumbnailMaker* KorvelThumbnailMaker()
{
    static CThumbnailMaker maker;
    return &maker;
}

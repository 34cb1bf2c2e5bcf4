/*
 * Makes a video's thumbnail with OpenCV's FFmpeg capture: five frames are read, each is encoded in
 * the job's format only to measure it, and the frame whose encoding is longest is cut, resized and
 * encoded by ResizeToOur.
 */
#include "media/thumbnails/ThumbnailCreator.h"

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>


namespace {

constexpr int kSampledFrames = 5;

} // namespace

bool CVideoThumbnailCreator::Create(std::vector<char>& out, const ThumbnailRequest& job)
{
    // OpenCV 4.6 opens videos by name only: the name of the open descriptor.
    cv::VideoCapture capture("/proc/self/fd/" + std::to_string(job.fd), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return false;
    const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
    cv::Mat chosen;
    size_t chosenLength = 0;
    for (int i = 0; i < kSampledFrames; ++i) {
        // Positions are tenths of the frame count, so 1000 frames give 0, 100, 200, 300 and 400; a
        // count of 0 puts every sample at frame 0.
        capture.set(cv::CAP_PROP_POS_FRAMES, i * frames / 10);
        cv::Mat frame;
        if (!capture.read(frame))
            return false;
        std::vector<uchar> encoded;
        cv::imencode(job.extension, frame, encoded, job.encodeParams);
        if (encoded.size() > chosenLength) {
            chosen = frame.clone();
            chosenLength = encoded.size();
        }
    }
    if (chosen.empty())
        return false;
    ResizeToOur(chosen, out, job);
    return true;
}

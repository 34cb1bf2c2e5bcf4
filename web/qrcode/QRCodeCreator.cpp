#include "web/qrcode/QRCodeCreator.h"

#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <qrencode.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Log.h"

namespace {

const int kPixelsPerModule = 4;

// Black blocks for the dark modules of the symbol on a white picture.
void PaintModules(const QRcode& symbol, cv::Mat& picture)
{
    const unsigned char* module = symbol.data;
    for (int row = 0; row < symbol.width; ++row) {
        for (int column = 0; column < symbol.width; ++column, ++module) {
            if (*module & 1)
                picture(cv::Rect(column * kPixelsPerModule, row * kPixelsPerModule, kPixelsPerModule, kPixelsPerModule))
                    .setTo(cv::Scalar(0, 0, 0));
        }
    }
}

bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// OpenCV's writer: false when it refused the path or failed, also by throwing.
bool WritePicture(const cv::Mat& picture, const std::string& path)
{
    try {
        return cv::imwrite(path, picture);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool CQRCodeCreator::CreateQRpng(const std::string& text, const std::string& path)
{
    QRcode* symbol = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!symbol)
        return false;
    const int side = symbol->width * kPixelsPerModule;
    cv::Mat picture;
    try {
        picture.create(side, side, CV_8UC3);
    } catch (const std::exception&) {
        CKRLog::LogData("CreateQRpng: Out of memory");
        QRcode_free(symbol);
        return false;
    }
    picture.setTo(cv::Scalar(255, 255, 255));
    PaintModules(*symbol, picture);
    QRcode_free(symbol);

    const bool existed = Exists(path);
    if (WritePicture(picture, path))
        return true;
    // A writer that failed half way leaves a damaged picture.
    if (!existed)
        unlink(path.c_str());
    return false;
}

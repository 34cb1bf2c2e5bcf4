// The QR picture writer through its own interface; the pictures are read back with OpenCV and
// decoded with zbarimg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <sys/stat.h>

#include "web/qrcode/QRCodeCreator.h"

namespace {

// Level H in 8-bit mode: version 1 holds 7 bytes, version 2 holds 14, version 40 holds 1273.
const size_t kLargestText = 1273;

// Any path stat can describe counts, file or folder. This lets a failing write be checked for
// leaving nothing behind.
bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// What zbarimg reads from the picture, without its line feed.
std::string Decoded(const std::string& path)
{
    // The path is quoted for the shell, and stderr is dropped, so the pipe carries only the
    // decoded data.
    FILE* pipe = popen(("zbarimg --raw -q '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return "";
    std::string text;
    char buffer[4096];
    // Reads until fread returns zero, so output of any length is kept. When nothing is decoded the
    // text stays empty.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    // Only one trailing line feed is removed, the one zbarimg writes after the data.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

class QRCodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
        // Each test gets its own fresh folder.
        char pattern[] = "/tmp/korvel-qr-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_folder = pattern;
    }
    // Removes the folder and everything the test wrote. A nonzero shell result marks the test
    // failed.
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0); }
    std::string File(const std::string& name) const { return m_folder + "/" + name; }

    std::string m_folder;
    // One creator serves every call within a test, including the looped cases.
    CQRCodeCreator m_creator;
};

TEST_F(QRCodeTest, PictureSizesFollowTheSymbolVersion)
{
    const struct {
        size_t length;
        // The side in pixels is the symbol's modules times four, with no quiet zone. Version 1 has
        // 21 modules, so 21 × 4 = 84. Version 2 has 25, giving 100; version 3 has 29, giving 116;
        // version 40 has 177, giving 708.
        int side;
    } cases[] = {{1, 84}, {7, 84}, {8, 100}, {14, 100}, {15, 116}, {kLargestText, 708}};
    // The lengths 7 and 8, then 14 and 15, sit on either side of the version 1 and version 2
    // limits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = File("qr" + std::to_string(c.length) + ".png");
        ASSERT_TRUE(m_creator.CreateQRpng(std::string(c.length, 'q'), path));
        const cv::Mat picture = cv::imread(path, cv::IMREAD_UNCHANGED);
        // Read unchanged, CV_8UC3 means the file holds three 8-bit channels and no alpha.
        EXPECT_EQ(CV_8UC3, picture.type());
        EXPECT_EQ(c.side, picture.cols);
        EXPECT_EQ(c.side, picture.rows);
    }
}

TEST_F(QRCodeTest, BlackAndWhiteModulesOfFourByFourPixelsWithoutABorder)
{
    const std::string path = File("qr.png");
    ASSERT_TRUE(m_creator.CreateQRpng("korvel", path));
    const cv::Mat picture = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(84, picture.cols);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b pixel = picture.at<cv::Vec3b>(y, x);
            // Rounding both coordinates down to a multiple of four gives the top-left pixel of
            // this pixel's module. Every pixel must match it, so each module is a solid 4 × 4
            // block.
            const cv::Vec3b module = picture.at<cv::Vec3b>(y / 4 * 4, x / 4 * 4);
            ASSERT_TRUE(pixel == cv::Vec3b(0, 0, 0) || pixel == cv::Vec3b(255, 255, 255)) << x << "," << y;
            ASSERT_EQ(module, pixel) << x << "," << y;
        }
    }
    // The finder patterns' outer corners touch the picture's edges.
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(83, 0), cv::Point(0, 83)})
        EXPECT_EQ(cv::Vec3b(0, 0, 0), picture.at<cv::Vec3b>(corner)) << corner;
    // The bottom-right corner has no finder pattern, and for this text its module is white.
    EXPECT_EQ(cv::Vec3b(255, 255, 255), picture.at<cv::Vec3b>(83, 83));
}

TEST_F(QRCodeTest, PicturesWithABorderAddedDecodeBackToTheirText)
{
    // Skipped, not failed, when the decoder is not on the path.
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    // The last text fills version 40 exactly. Its distinct tail shows the decoded end comes back
    // in order.
    const std::string texts[] = {"a", "1234567", "https://127.0.0.1:8085/?pin=1234", "It's 100% \"quoted\" & <odd>",
                                 std::string(kLargestText - 26, 'z') + "abcdefghijklmnopqrstuvwxyz"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::string path = File("qr.png");
        ASSERT_TRUE(m_creator.CreateQRpng(text, path));
        cv::Mat bordered;
        // Decoders need a light margin that the writer leaves off. 16 pixels equals four modules
        // of four pixels each.
        cv::copyMakeBorder(cv::imread(path), bordered, 16, 16, 16, 16, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
        ASSERT_TRUE(cv::imwrite(File("bordered.png"), bordered));
        EXPECT_EQ(text, Decoded(File("bordered.png")));
    }
}

TEST_F(QRCodeTest, TheFormatFollowsTheExtension)
{
    // The name ends in .jpg, and the file must start with FF D8, the JPEG start-of-image marker.
    const std::string path = File("qr.jpg");
    ASSERT_TRUE(m_creator.CreateQRpng("korvel", path));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    unsigned char magic[2] = {};
    EXPECT_EQ(2u, std::fread(magic, 1, 2, file));
    std::fclose(file);
    EXPECT_EQ(0xFF, magic[0]);
    EXPECT_EQ(0xD8, magic[1]);
}

TEST_F(QRCodeTest, FailuresAnswerFalseAndLeaveNoFile)
{
    const struct {
        const char* what;
        std::string text;
        std::string name;
    } cases[] = {
        {"one byte more than the largest symbol holds", std::string(kLargestText + 1, 'q'), "long.png"},
        {"an empty text", "", "empty.png"},
        {"an extension no writer knows", "korvel", "qr.qqq"},
        {"no extension", "korvel", "qr"},
        {"a folder that does not exist", "korvel", "absent/qr.png"},
    };
    // The file's absence is checked after each call, so a writer that created the file before
    // failing would show here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(m_creator.CreateQRpng(c.text, File(c.name)));
        EXPECT_FALSE(Exists(File(c.name)));
    }
}

TEST_F(QRCodeTest, AFileThatWasThereStaysWhenNothingCanBeWritten)
{
    // No writer knows .qqq, so the call fails. The file already there must still exist afterwards.
    const std::string path = File("keep.qqq");
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("mine", file);
    std::fclose(file);
    EXPECT_FALSE(m_creator.CreateQRpng("korvel", path));
    EXPECT_TRUE(Exists(path));
}

} // namespace

// The marker walk against libjpeg, which reads the same bytes: for valid JPEGs made by libjpeg and
// by hand, and for each of them mutated (lengths 0, 1, 2 and 65535, fill bytes, stray bytes and
// FF 00, early EOI, truncations, a scan without a frame, and random bytes), the walk counts the
// scans libjpeg reads, at least those it read before an error, or refuses the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/ManyScanJpeg.h"
#include "common/PhonePhoto.h"
#include "support/WalkBytes.h"

namespace {

using media_test::WalkBytes;

// Far over any scan count here: the walk's own count is compared, not its bound.
constexpr int kAllScans = 1 << 20;
// Enough for every picture of the corpus; a mutated frame size beyond it is libjpeg's error.
constexpr long kLibjpegMemory = 64L << 20;
constexpr long kMostSteps = 10000000;

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void Exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// What libjpeg reads of the bytes: the scans it starts, whether it ended in an error, and the
// frame's size.
struct LibjpegRead {
    int scans = 0;
    bool failed = false;
    int width = 0;
    int height = 0;
};

// libjpeg in buffered-image mode, which reads every scan's data as jpeg_start_decompress does
// for a multi-scan file, with the scans counted at each JPEG_REACHED_SOS.
LibjpegRead ReadWithLibjpeg(const std::string& bytes)
{
    LibjpegRead read;
    volatile int scans = 0;
    jpeg_decompress_struct cinfo;
    ErrorExit errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Exit;
    errors.manager.emit_message = Quiet;
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        read.scans = scans;
        read.failed = true;
        return read;
    }
    cinfo.mem->max_memory_to_use = kLibjpegMemory;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    scans = 1;
    read.width = static_cast<int>(cinfo.image_width);
    read.height = static_cast<int>(cinfo.image_height);
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);
    for (long step = 0; step < kMostSteps; ++step) {
        const int result = jpeg_consume_input(&cinfo);
        if (result == JPEG_REACHED_SOS)
            scans = scans + 1;
        else if (result == JPEG_REACHED_EOI || result == JPEG_SUSPENDED)
            break;
    }
    jpeg_destroy_decompress(&cinfo);
    read.scans = scans;
    return read;
}

// A picture encoded by libjpeg in memory: width x height, grey or colour, progressive or by the
// given scans, with a restart marker every restartRows rows when not 0.
std::string Encode(int width, int height, bool grey, bool progressive, const std::vector<jpeg_scan_info>& scans,
                   int restartRows)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    if (!scans.empty()) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    cinfo.restart_in_rows = restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        testing_support::PhonePhotoRow(width, y, row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// One component per scan, in sequential mode.
std::vector<jpeg_scan_info> ComponentScans()
{
    std::vector<jpeg_scan_info> scans(3);
    for (int i = 0; i < 3; ++i)
        scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
    return scans;
}

struct Sample {
    std::string name;
    std::string bytes;
};

std::vector<Sample> ValidCorpus()
{
    const std::string components = Encode(96, 64, false, false, ComponentScans(), 0);
    // Its last scan over and over: libjpeg decodes every one.
    const size_t lastScan = components.rfind("\xFF\xDA");
    std::string repeated = components.substr(0, components.size() - 2);
    for (int i = 0; i < 40; ++i)
        repeated += components.substr(lastScan, components.size() - 2 - lastScan);
    repeated += "\xFF\xD9";
    return {
        {"baseline 4:2:0", Encode(96, 64, false, false, {}, 0)},
        {"progressive", Encode(96, 64, false, true, {}, 0)},
        {"progressive with restarts", Encode(96, 64, false, true, {}, 1)},
        {"baseline with restarts", Encode(96, 64, false, false, {}, 1)},
        {"a scan per component", components},
        {"a component's scan 40 times more", repeated},
        {"grey progressive", Encode(64, 48, true, true, {}, 0)},
        {"300 hand-made scans", testing_support::ManyScanJpeg(64, 48, 300)},
        {"3,001 hand-made scans", testing_support::ManyScanJpeg(64, 48, 3001)},
    };
}

std::string Inserted(const std::string& bytes, size_t at, const std::string& piece)
{
    return bytes.substr(0, at) + piece + bytes.substr(at);
}

std::string U16(int value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }

// The mutations that libjpeg reads through as the walk must: segments it skips by a length
// word below 2 or of no body, fill bytes and stray FF 00 before a marker.
std::vector<std::string> SkippedPieces()
{
    return {std::string("\xFF\xFE\x00\x00", 4), std::string("\xFF\xFE\x00\x01", 4),
            std::string("\xFF\xE1\x00\x00", 4), std::string("\xFF\xEF\x00\x01", 4),
            std::string("\xFF\xDC\x00\x00", 4), std::string("\xFF\xFE\x00\x02", 4),
            std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c'),
            std::string("\xFF\xFF\xFF", 3),     std::string("\xFF\x00", 2),
            std::string("\xFF\x00\xFF\x00", 4), std::string("\x11\x22\x33", 3),
            std::string("\xFF\xD3", 2),         std::string("\xFF\x01", 2)};
}

// Mutations after which libjpeg may stop or fail.
std::vector<std::string> OtherPieces()
{
    return {std::string("\xFF\xD9", 2),
            std::string("\xFF\x02", 2),
            std::string("\xFF\xF0\x00\x04\x00\x00", 6),
            std::string("\xFF\xD8", 2),
            std::string("\xFF\xDD\x00\x04\x00\x01", 6),
            std::string("\xFF\xDD\x00\x05\x00\x01\x00", 7),
            std::string("\xFF\xDD\x00\x00", 4),
            std::string("\xFF\xC4\x00\x00", 4),
            std::string("\xFF\xDB\x00\x01", 4),
            std::string("\xFF\xC3\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13)};
}

// Where mutations go: after SOI, before the first scan, before the second (or the end).
std::vector<size_t> Places(const std::string& bytes)
{
    const size_t first = bytes.find("\xFF\xDA");
    const size_t second = bytes.find("\xFF\xDA", first + 2);
    return {2, first, second == std::string::npos ? bytes.size() - 2 : second};
}

std::vector<Sample> Mutants(const Sample& valid)
{
    std::vector<Sample> out;
    const std::string& bytes = valid.bytes;
    const std::vector<size_t> places = Places(bytes);
    std::vector<std::string> pieces = SkippedPieces();
    for (const std::string& piece : OtherPieces())
        pieces.push_back(piece);
    for (size_t place : places) {
        for (size_t i = 0; i < pieces.size(); ++i)
            out.push_back({"piece " + std::to_string(i) + " at " + std::to_string(place), Inserted(bytes, place, pieces[i])});
        // A COM of 65535 whose body the file's end cuts.
        out.push_back({"cut COM at " + std::to_string(place), bytes.substr(0, place) + "\xFF\xFE\xFF\xFF" + "cut"});
    }
    // Lengths of the first segments: 0, 1, 2 and 65535 in place of each.
    for (size_t at = 2; at + 4 < places[1]; ) {
        const int length = static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
        for (int replaced : {0, 1, 2, 65535})
            out.push_back({"length " + std::to_string(replaced) + " at " + std::to_string(at),
                           bytes.substr(0, at + 2) + U16(replaced) + bytes.substr(at + 4)});
        at += 2 + static_cast<size_t>(length);
    }
    const size_t frame = bytes.find("\xFF\xC0") != std::string::npos ? bytes.find("\xFF\xC0") : bytes.find("\xFF\xC2");
    if (frame != std::string::npos) {
        const size_t length = static_cast<unsigned char>(bytes[frame + 2]) << 8 | static_cast<unsigned char>(bytes[frame + 3]);
        const std::string sof = bytes.substr(frame, 2 + length);
        out.push_back({"no frame", bytes.substr(0, frame) + bytes.substr(frame + 2 + length)});
        out.push_back({"two frames", Inserted(bytes, frame, sof)});
        out.push_back({"height 0", bytes.substr(0, frame + 5) + U16(0) + bytes.substr(frame + 7)});
    }
    for (size_t cut : {places[1] - 1, places[1] + 4, places[1] + 20, bytes.size() / 2, bytes.size() - 2,
                       bytes.size() - 1})
        out.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
    // Random bytes, more often the marker and length bytes that matter, at fixed seeds.
    std::mt19937 random(static_cast<unsigned>(bytes.size()));
    const unsigned char likely[] = {0xFF, 0x00, 0x01, 0xD9, 0xDA, 0xFE};
    for (int i = 0; i < 150; ++i) {
        std::string mutated = bytes;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
            const size_t at = random() % (random() % 2 ? std::min<size_t>(mutated.size(), places[1] + 16) : mutated.size());
            mutated[at] = static_cast<char>(random() % 2 ? likely[random() % sizeof(likely)] : random() % 256);
        }
        out.push_back({"random " + std::to_string(i), mutated});
    }
    return out;
}

// Checks the walk of sample against libjpeg; whether the walk refused it.
bool CheckAgainstLibjpeg(const Sample& sample)
{
    SCOPED_TRACE(sample.name);
    JpegLayout layout;
    const JpegWalk walk = WalkBytes(sample.bytes, kAllScans, layout);
    const LibjpegRead read = ReadWithLibjpeg(sample.bytes);
    if (walk == JpegWalk::eNotJpeg) {
        EXPECT_NE(sample.bytes.compare(0, 3, "\xFF\xD8\xFF"), 0);
        return false;
    }
    if (walk == JpegWalk::eRefused)
        return true;
    if (read.failed) {
        EXPECT_GE(layout.scans, read.scans);
    } else {
        EXPECT_EQ(layout.scans, read.scans);
        EXPECT_EQ(layout.width, read.width);
        EXPECT_EQ(layout.height, read.height);
    }
    return false;
}

} // namespace

TEST(JpegMarkers, TheValidCorpusIsWalkedAsLibjpegReadsIt)
{
    for (const Sample& valid : ValidCorpus()) {
        SCOPED_TRACE(valid.name);
        const LibjpegRead read = ReadWithLibjpeg(valid.bytes);
        ASSERT_FALSE(read.failed);
        JpegLayout layout;
        ASSERT_EQ(WalkBytes(valid.bytes, kAllScans, layout), JpegWalk::eRead);
        EXPECT_EQ(layout.scans, read.scans);
        EXPECT_EQ(layout.width, read.width);
        EXPECT_EQ(layout.height, read.height);
    }
}

TEST(JpegMarkers, WhatLibjpegSkipsIsSkippedAndNoMutantIsCountedShort)
{
    int mutants = 0, refused = 0;
    for (const Sample& valid : ValidCorpus()) {
        SCOPED_TRACE(valid.name);
        // What libjpeg reads through is read through, never refused.
        for (size_t place : Places(valid.bytes)) {
            for (const std::string& piece : SkippedPieces()) {
                const std::string bytes = Inserted(valid.bytes, place, piece);
                if (place == 2 && piece[0] != '\xFF')
                    continue;
                SCOPED_TRACE("skipped piece of " + std::to_string(piece.size()) + " bytes at " + std::to_string(place));
                JpegLayout layout;
                EXPECT_EQ(WalkBytes(bytes, kAllScans, layout), JpegWalk::eRead);
                const LibjpegRead read = ReadWithLibjpeg(bytes);
                EXPECT_FALSE(read.failed);
                EXPECT_EQ(layout.scans, read.scans);
            }
        }
        for (const Sample& mutant : Mutants(valid)) {
            ++mutants;
            refused += CheckAgainstLibjpeg(mutant) ? 1 : 0;
        }
    }
    std::cout << mutants << " mutants, " << refused << " refused by the walk" << std::endl;
}

# libavformat, libavcodec, libswscale and libavutil (FFmpeg 5.1 from Debian's -dev packages), found
# through their pkg-config files: the video thumbnails read the stored file through them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(korvel_ffmpeg REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
add_library(korvel_ffmpeg INTERFACE IMPORTED)
target_link_libraries(korvel_ffmpeg INTERFACE PkgConfig::korvel_ffmpeg)

# OpenCV 4 from Debian's split packages: no OpenCVConfig.cmake and no pkg-config file,
# so the headers and the four libraries the media library uses are found by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
set(korvel_opencv_libraries "")
foreach(module core imgproc imgcodecs videoio)
  find_library(OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
  list(APPEND korvel_opencv_libraries ${OPENCV_${module}_LIBRARY})
endforeach()

add_library(korvel_opencv INTERFACE IMPORTED)
target_include_directories(korvel_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(korvel_opencv INTERFACE ${korvel_opencv_libraries})

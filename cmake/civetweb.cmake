# civetweb, compiled from Debian's source package that tools/install-deps.sh unpacks into
# third_party/ (the binary package loads OpenSSL by its 1.1 names and fails with OpenSSL 3).
file(GLOB civetweb_source_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/third_party/civetweb-1.15*)
set(civetweb_dir "")
foreach(dir ${civetweb_source_dirs})
  if(EXISTS ${dir}/src/civetweb.c AND EXISTS ${dir}/include/civetweb.h)
    set(civetweb_dir ${dir})
  endif()
endforeach()
if(NOT civetweb_dir)
  message(FATAL_ERROR
    "civetweb 1.15 source not found under ${PROJECT_SOURCE_DIR}/third_party/: "
    "run tools/install-deps.sh (as root) to fetch it with apt-get source civetweb.")
endif()

add_library(civetweb STATIC ${civetweb_dir}/src/civetweb.c)
target_include_directories(civetweb SYSTEM PUBLIC ${civetweb_dir}/include)
target_compile_definitions(civetweb PRIVATE OPENSSL_API_3_0 NO_SSL_DL NO_CGI)
# Its worker threads format the Date header with gmtime_r, not with gmtime's one shared buffer.
target_compile_definitions(civetweb PRIVATE REENTRANT_TIME)
# Its accept and close calls go through our admission, which holds each peer to a few
# connections at once.
target_compile_definitions(civetweb PRIVATE accept=kr_web_accept close=kr_web_close)
# Not our code: its warnings are not ours to fix.
target_compile_options(civetweb PRIVATE -w)
target_link_libraries(civetweb PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} kr_web_admission)

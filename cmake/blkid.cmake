# libblkid (util-linux, Debian's libblkid-dev), found through its pkg-config file: the storage
# folder's record names the file system that holds it by the UUID libblkid reads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(korvel_blkid REQUIRED IMPORTED_TARGET blkid)
add_library(korvel_blkid INTERFACE IMPORTED)
target_link_libraries(korvel_blkid INTERFACE PkgConfig::korvel_blkid)

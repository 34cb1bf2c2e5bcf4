# Run by the install (cmake_install.cmake), where CMAKE_INSTALL_PREFIX and DESTDIR are those of
# this install.
set(KORVEL_SERVICE_PATH "${CMAKE_INSTALL_PREFIX}/${korvel_service_dir}")
set(unit "${CMAKE_INSTALL_PREFIX}/${korvel_unit_dir}/korvelsync.service")
message(STATUS "Installing: $ENV{DESTDIR}${unit}")
file(READ "${korvel_unit_template}" template)
string(CONFIGURE "${template}" content @ONLY)
file(WRITE "$ENV{DESTDIR}${unit}" "${content}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")

# Run by the install (cmake_install.cmake), where CMAKE_INSTALL_PREFIX and DESTDIR are those of
# this install: the systemd unit and the logrotate file, made from their templates in dist/.
set(KORVEL_SERVICE_PATH "${CMAKE_INSTALL_PREFIX}/${korvel_service_dir}")
set(KORVEL_DOC_PATH "${CMAKE_INSTALL_PREFIX}/${korvel_doc_dir}")

function(korvel_install_from_template template file)
  message(STATUS "Installing: $ENV{DESTDIR}${file}")
  file(READ "${korvel_dist_dir}/${template}" content)
  string(CONFIGURE "${content}" content @ONLY)
  file(WRITE "$ENV{DESTDIR}${file}" "${content}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${file}" PARENT_SCOPE)
endfunction()

korvel_install_from_template(korvelsync.service.in "${CMAKE_INSTALL_PREFIX}/${korvel_unit_dir}/korvelsync.service")
korvel_install_from_template(korvelsync.logrotate.in "${korvel_logrotate_file}")

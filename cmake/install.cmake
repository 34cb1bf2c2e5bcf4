# The installed service: the executable, what sits beside it in build/bin (the targets in the
# global property KORVEL_SERVICE_TARGETS, www/ and the launcher) in one folder of its own, since
# the log and the first-run marker live beside the executable; the configuration directory,
# which the service reads at a fixed path and never creates; and the systemd unit.
include(GNUInstallDirs)
set(KORVEL_SERVICE_DIR ${CMAKE_INSTALL_LIBEXECDIR}/korvelsync CACHE STRING
  "Folder of the executable and the files beside it, relative to the install prefix")
set(KORVEL_UNIT_DIR lib/systemd/system CACHE STRING "Folder of the systemd unit, relative to the install prefix")
# The README, which the unit names as its documentation.
set(KORVEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvelsync)
set(korvel_config_dir /etc/korvelsync)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME Service)
# Installing and packaging need the service built, not every test: cpack's preinstall step then
# does not walk the whole build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

configure_file(${PROJECT_SOURCE_DIR}/dist/korvelsync-launch ${CMAKE_BINARY_DIR}/bin/korvelsync-launch COPYONLY)

get_property(korvel_service_targets GLOBAL PROPERTY KORVEL_SERVICE_TARGETS)
# The service alone, as tools/run.sh builds it.
add_custom_target(korvel_service)
add_dependencies(korvel_service ${korvel_service_targets})
install(TARGETS ${korvel_service_targets}
  RUNTIME DESTINATION ${KORVEL_SERVICE_DIR}
  LIBRARY DESTINATION ${KORVEL_SERVICE_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/dist/korvelsync-launch DESTINATION ${KORVEL_SERVICE_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/www/ DESTINATION ${KORVEL_SERVICE_DIR}/www)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KORVEL_DOC_DIR})
install(DIRECTORY DESTINATION ${korvel_config_dir}
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The unit names the launcher, and the logrotate file the log, by their installed paths, which
# the prefix of the install decides (cmake --install --prefix, or the package's).
set(korvel_logrotate_file /etc/logrotate.d/korvelsync)
install(CODE "set(korvel_dist_dir \"${PROJECT_SOURCE_DIR}/dist\")
set(korvel_service_dir \"${KORVEL_SERVICE_DIR}\")
set(korvel_unit_dir \"${KORVEL_UNIT_DIR}\")
set(korvel_doc_dir \"${KORVEL_DOC_DIR}\")
set(korvel_logrotate_file \"${korvel_logrotate_file}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-time.cmake)

# The thumbnail workers' own system user, made where it is missing by an install as root to the
# running system (not to a DESTDIR, nor in the package, whose postinst makes it).
install(CODE "set(korvel_worker_user \"${KORVEL_WORKER_USER}\")" COMPONENT WorkerUser)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-user.cmake COMPONENT WorkerUser)

# An install where no configuration exists yet leaves the first-run marker, so that the first
# start creates the storage folder. Not part of the package, whose postinst leaves the marker on
# the first install only.
install(CODE "if(NOT EXISTS \"\$ENV{DESTDIR}${korvel_config_dir}/config.cfg\")
  file(TOUCH \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVEL_SERVICE_DIR}/www/fr.dat\")
endif()" COMPONENT FirstRun)
include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)

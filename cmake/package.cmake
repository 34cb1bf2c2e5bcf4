# cpack -G DEB: a Debian package of the install, installed below /usr, that depends on the
# Debian packages of the shared libraries the installed files load (civetweb is compiled in).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelsync)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Photo, video and file sync service for phones on the local network")
set(CPACK_PACKAGE_DESCRIPTION [[Phones on the local network find this computer, pair with it by a
four-digit PIN shown on the service's web page, and upload their photos,
videos, files and a two-way Sync Folder into a storage folder, one folder
per device. Phones can also list and fetch what is stored, and receive files
that another program queued for them. The owner runs the service from its
web administration page, over HTTP or HTTPS.]])
set(KORVEL_PACKAGE_CONTACT "KORVEL Sync maintainers <korvelsync@example.org>" CACHE STRING
  "Maintainer of the Debian package, as: name <mail address>")
set(CPACK_PACKAGE_CONTACT ${KORVEL_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Service Package)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(KORVEL_PACKAGE_SERVICE_PATH ${CPACK_PACKAGING_INSTALL_PREFIX}/${KORVEL_SERVICE_DIR})
set(debian_files ${CMAKE_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/dist/debian/${script}.in ${debian_files}/${script} @ONLY)
endforeach()
# The logrotate file in /etc is the administrator's to change: an upgrade keeps a changed one.
file(WRITE ${debian_files}/conffiles "${korvel_logrotate_file}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${debian_files}/postinst ${debian_files}/prerm ${debian_files}/postrm ${debian_files}/conffiles)

# What Debian asks of every package, in the package only: the copyright, the changelog
# (compressed as Debian's tools compress it) and lintian's overrides, each giving its reason.
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in ${debian_files}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${debian_files}/changelog COMMAND_ERROR_IS_FATAL ANY)
set(package_doc_dir ${KORVEL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright ${debian_files}/changelog.gz
  DESTINATION ${package_doc_dir} COMPONENT Package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides RENAME ${CPACK_PACKAGE_NAME}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT Package EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

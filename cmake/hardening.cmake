# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on, for
# every target of the project: fortified functions, the stack protector, format checks, and
# relocations made read-only and bound at start. Executables are position-independent by the
# compiler's default on Debian, for which dpkg-buildflags adds nothing. Optimisation and debug
# information stay with the build type; fortification needs optimisation, so a Debug build
# goes without it.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

# The flags dpkg-buildflags gives for one of its variables (CPPFLAGS, CXXFLAGS, ...), less the
# optimisation, debug information and file-prefix map.
function(korvel_debian_flags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ${DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

korvel_debian_flags(CPPFLAGS korvel_cppflags)
korvel_debian_flags(CFLAGS korvel_cflags)
korvel_debian_flags(CXXFLAGS korvel_cxxflags)
korvel_debian_flags(LDFLAGS korvel_ldflags)
foreach(flag ${korvel_cppflags})
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
  else()
    add_compile_options(${flag})
  endif()
endforeach()
foreach(flag ${korvel_cflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()
foreach(flag ${korvel_cxxflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()
add_link_options(${korvel_ldflags})
list(JOIN korvel_cppflags " " shown_cpp)
list(JOIN korvel_cxxflags " " shown_cxx)
list(JOIN korvel_ldflags " " shown_ld)
message(STATUS "Hardening: ${shown_cpp} ${shown_cxx} ${shown_ld}")

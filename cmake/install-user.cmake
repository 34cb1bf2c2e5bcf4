# Run by the install (cmake_install.cmake) with korvel_worker_user set: makes that system user,
# with no shell, no home and no group but its own, when the install is as root to the running
# system and the user does not exist yet.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND getent passwd ${korvel_worker_user} RESULT_VARIABLE missing OUTPUT_QUIET)
if(NOT uid STREQUAL "0" OR NOT missing)
  return()
endif()
message(STATUS "Making the system user ${korvel_worker_user}")
execute_process(COMMAND useradd --system --user-group --no-create-home --home-dir /nonexistent
  --shell /usr/sbin/nologin ${korvel_worker_user})
# Another install may have made it meanwhile.
execute_process(COMMAND getent passwd ${korvel_worker_user} RESULT_VARIABLE missing OUTPUT_QUIET)
if(missing)
  message(FATAL_ERROR "The system user ${korvel_worker_user} could not be made")
endif()

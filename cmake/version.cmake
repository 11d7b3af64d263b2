# The product's one version number lives in the VERSION file at the top of the tree. This reads it
# (TAVRELL_VERSION, _MAJOR, _MINOR, _PATCH) and tavrell_version_header(<dir>) writes
# <dir>/tavrell_version.h for C++ and the Windows resource compiler. Everything else is made from
# these: the programs' --version, the server's /healthz, the version resource and manifest, the
# installer and the Debian packages.
set(_tavrell_version_file "${CMAKE_CURRENT_LIST_DIR}/../VERSION")
file(STRINGS "${_tavrell_version_file}" TAVRELL_VERSION LIMIT_COUNT 1)
string(STRIP "${TAVRELL_VERSION}" TAVRELL_VERSION)
if(NOT TAVRELL_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION: expected MAJOR.MINOR.PATCH, found '${TAVRELL_VERSION}'")
endif()
set(TAVRELL_VERSION_MAJOR ${CMAKE_MATCH_1})
set(TAVRELL_VERSION_MINOR ${CMAKE_MATCH_2})
set(TAVRELL_VERSION_PATCH ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tavrell_version_file}")

function(tavrell_version_header dir)
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.h.in" "${dir}/tavrell_version.h"
                 @ONLY)
endfunction()

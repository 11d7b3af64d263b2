# Debian packages from one build: `cmake --build <dir> --target package` writes
# tavrell-checklist_<version>-1_<arch>.deb (the desktop program) and
# tavrell-legion-server_<version>-1_<arch>.deb (the server, its page set and systemd unit).
# Included from the top CMakeLists after the parts, so the targets exist.

# The one place the packages read their version from.
set(TAVRELL_PACKAGE_VERSION "${PROJECT_VERSION}")
set(TAVRELL_PACKAGE_MAINTAINER "Légion Tavrell <carnet@tavrell.fr>"
    CACHE STRING "Maintainer field of the Debian packages")

# The server's copy of the page set: built with an empty server base, it talks to the address
# a browser loaded it from (the desktop program's embedded copy names the legion's server).
set(TAVRELL_SERVER_PAGESET_DIR "${TAVRELL_PAGESET_DIR}" CACHE PATH
    "Page set installed with the server package")

# The members' files the server offers at /telecharger (the Windows installer and the desktop
# package built for the same address by tools/build-legion.sh); empty: the package has none and
# the page says so.
set(TAVRELL_SERVER_DOWNLOADS_DIR "" CACHE PATH "Members' files carried by the server package")

set(_pkg "${CMAKE_CURRENT_LIST_DIR}")
set(_root "${CMAKE_CURRENT_LIST_DIR}/../..")
set(_gen "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_gen}")

# Dates in the changelog and the AppStream release follow SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP TAVRELL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Debian wants a changelog and a copyright file in each package's doc folder; the fonts'
# licence text goes into the copyright file in the format's indented form.
set(_ofl_text "")
if(EXISTS "${TAVRELL_PAGESET_DIR}/fonts/LICENSE-OFL.txt")
  file(STRINGS "${TAVRELL_PAGESET_DIR}/fonts/LICENSE-OFL.txt" _ofl_lines)
  foreach(line IN LISTS _ofl_lines)
    if(line STREQUAL "")
      string(APPEND _ofl_text " .\n")
    else()
      string(APPEND _ofl_text " ${line}\n")
    endif()
  endforeach()
endif()
file(READ "${_pkg}/copyright" _copyright)

foreach(name tavrell-checklist tavrell-legion-server)
  file(WRITE "${_gen}/${name}/copyright" "${_copyright}${_ofl_text}")
  file(WRITE "${_gen}/${name}/changelog.Debian"
       "${name} (${TAVRELL_PACKAGE_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Release ${TAVRELL_PACKAGE_VERSION}.\n\n"
       " -- ${TAVRELL_PACKAGE_MAINTAINER}  ${_changelog_date}\n")
  execute_process(COMMAND gzip -9nf "${_gen}/${name}/changelog.Debian")
  execute_process(COMMAND gzip -9nc "${_pkg}/${name}.1"
                  OUTPUT_FILE "${_gen}/${name}/${name}.1.gz")
endforeach()

configure_file("${_pkg}/fr.tavrell.checklist.metainfo.xml"
               "${_gen}/fr.tavrell.checklist.metainfo.xml" @ONLY)

# Debian's layout whatever CMAKE_INSTALL_PREFIX says: the packages install under /usr.
set(_doc share/doc)

if(TARGET tavrell-checklist)
  install(TARGETS tavrell-checklist RUNTIME DESTINATION bin COMPONENT desktop)
  install(FILES "${_pkg}/fr.tavrell.checklist.desktop" DESTINATION share/applications
          COMPONENT desktop)
  install(FILES "${_gen}/fr.tavrell.checklist.metainfo.xml" DESTINATION share/metainfo
          COMPONENT desktop)
  foreach(size 16 24 32 48 64 256)
    install(FILES "${_root}/assets/icons/icon-${size}.png"
            DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME tavrell-checklist.png COMPONENT desktop)
  endforeach()
  install(FILES "${_gen}/tavrell-checklist/copyright"
                "${_gen}/tavrell-checklist/changelog.Debian.gz"
          DESTINATION ${_doc}/tavrell-checklist COMPONENT desktop)
  install(FILES "${_gen}/tavrell-checklist/tavrell-checklist.1.gz" DESTINATION share/man/man1
          COMPONENT desktop)
  install(FILES "${_pkg}/desktop/lintian-overrides" DESTINATION share/lintian/overrides
          RENAME tavrell-checklist COMPONENT desktop)
endif()

if(TARGET tavrell-legion-server)
  install(TARGETS tavrell-legion-server RUNTIME DESTINATION bin COMPONENT server)
  install(DIRECTORY "${TAVRELL_SERVER_PAGESET_DIR}/" DESTINATION share/tavrell-legion-server/pages
          COMPONENT server)
  if(TAVRELL_SERVER_DOWNLOADS_DIR)
    file(GLOB _downloads LIST_DIRECTORIES false "${TAVRELL_SERVER_DOWNLOADS_DIR}/*")
    install(FILES ${_downloads} DESTINATION share/tavrell-legion-server/downloads
            COMPONENT server)
  endif()
  install(FILES "${_root}/packaging/systemd/tavrell-legion-server.service"
          DESTINATION /lib/systemd/system COMPONENT server)
  install(FILES "${_pkg}/environment" DESTINATION /etc/tavrell-legion-server
          PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server)
  install(FILES "${_gen}/tavrell-legion-server/copyright"
                "${_gen}/tavrell-legion-server/changelog.Debian.gz"
                "${_root}/docs/hosting.md"
          DESTINATION ${_doc}/tavrell-legion-server COMPONENT server)
  install(FILES "${_root}/packaging/nginx/tavrell-legion.conf"
                "${_root}/packaging/nginx/tavrell-legion-proxy.conf"
          DESTINATION ${_doc}/tavrell-legion-server/examples COMPONENT server)
  install(FILES "${_gen}/tavrell-legion-server/tavrell-legion-server.1.gz"
          DESTINATION share/man/man1 COMPONENT server)
  install(FILES "${_pkg}/server/lintian-overrides" DESTINATION share/lintian/overrides
          RENAME tavrell-legion-server COMPONENT server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrell)
set(CPACK_PACKAGE_VERSION "${TAVRELL_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Légion Tavrell")
set(CPACK_PACKAGE_CONTACT "${TAVRELL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(TARGET tavrell-checklist)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
if(TARGET tavrell-legion-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME tavrell-checklist)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "hicolor-icon-theme")
string(CONCAT CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "legion notebook for AION 2 (desktop program)\n"
    "Every member of the legion ticks off their daily, weekly and once-only\n"
    "chores and sees everyone's progress live. Signs in through the legion's\n"
    "Discord server; pinned always-on-top lists and a tray icon. French\n"
    "interface.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tavrell-legion-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, tzdata")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "nginx")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${_pkg}/server/postinst;${_pkg}/server/prerm;${_pkg}/server/postrm;${_pkg}/server/conffiles")
string(CONCAT CPACK_DEBIAN_SERVER_DESCRIPTION
    "legion notebook for AION 2 (legion server)\n"
    "Holds the legion's roster and progress in SQLite, signs members in through\n"
    "Discord and serves the notebook's pages and the live WebSocket protocol.\n"
    "Ships a hardened systemd unit and an example nginx site for hosting it\n"
    "behind TLS.")

include(CPack)

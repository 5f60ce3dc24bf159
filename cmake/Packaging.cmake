# The Debian package (CPack's DEB generator: the build already knows every
# file it ships, so no second build description is needed; dpkg-shlibdeps
# computes the dependencies from the binaries; kestrova-admin loads OpenSSL,
# PCRE2, zlib and libdeflate on first use, and kestrova-controld, which links
# them all, brings them into the list).
#
# The programs and the account database library live together in
# /usr/lib/kestrova (each finds the library and its manual beside itself);
# /usr/bin and /usr/sbin hold links to them.
include(GNUInstallDirs)

set(KESTROVA_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KESTROVA_LIBEXEC lib/kestrova)
set(KESTROVA_STAGE ${CMAKE_BINARY_DIR}/package-stage)

install(TARGETS kestrova-admin kestrova-controld RUNTIME DESTINATION ${KESTROVA_LIBEXEC})
install(TARGETS kestrova_accountdb LIBRARY DESTINATION ${KESTROVA_LIBEXEC})
if(KESTROVA_BUILD_CONSOLE)
  install(TARGETS kestrova-console RUNTIME DESTINATION ${KESTROVA_LIBEXEC})
endif()

# The links in /usr/bin and /usr/sbin, made at configure time and installed
# as links.
file(MAKE_DIRECTORY ${KESTROVA_STAGE}/bin ${KESTROVA_STAGE}/sbin)
set(KESTROVA_USER_PROGRAMS kestrova-admin)
if(KESTROVA_BUILD_CONSOLE)
  list(APPEND KESTROVA_USER_PROGRAMS kestrova-console)
endif()
foreach(program IN LISTS KESTROVA_USER_PROGRAMS)
  file(CREATE_LINK ../lib/kestrova/${program} ${KESTROVA_STAGE}/bin/${program} SYMBOLIC)
  install(FILES ${KESTROVA_STAGE}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
file(CREATE_LINK ../lib/kestrova/kestrova-controld ${KESTROVA_STAGE}/sbin/kestrova-controld SYMBOLIC)
install(FILES ${KESTROVA_STAGE}/sbin/kestrova-controld DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Man pages from the programs' own --help, so they cannot drift from it.
find_program(HELP2MAN_EXE help2man)
if(HELP2MAN_EXE)
  set(KESTROVA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(KESTROVA_MAN_PAGES)
  set(KESTROVA_MAN_PAGE_LIST
      "kestrova-admin|1|administer a Kestrova MailServer installation from the command line"
      "kestrova-controld|8|the Kestrova MailServer Control service (remote administration)")
  if(KESTROVA_BUILD_CONSOLE)
    list(APPEND KESTROVA_MAN_PAGE_LIST
         "kestrova-console|1|the Kestrova MailServer administration console")
  endif()
  foreach(entry IN LISTS KESTROVA_MAN_PAGE_LIST)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 section)
    list(GET parts 2 name)
    set(page ${KESTROVA_MAN_DIR}/${program}.${section})
    # help2man runs the program through a filter named like it (see
    # packaging/man/help-for-man).
    set(filter ${KESTROVA_MAN_DIR}/filter/${program})
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_MAN_DIR}/filter
      COMMAND ${CMAKE_COMMAND} -E copy ${KESTROVA_PACKAGE_DIR}/man/help-for-man ${filter}
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              KESTROVA_MAN_PROGRAM=$<TARGET_FILE:${program}>
              ${HELP2MAN_EXE} --no-info --section=${section}
              --name=${name} --version-string=${PROJECT_VERSION}
              --include=${KESTROVA_PACKAGE_DIR}/man/${program}.h2m
              --output=${page} ${filter}
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${KESTROVA_PACKAGE_DIR}/man/${program}.h2m
              ${KESTROVA_PACKAGE_DIR}/man/help-for-man
      COMMENT "Making the man page ${program}(${section})"
      VERBATIM)
    list(APPEND KESTROVA_MAN_PAGES ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(kestrova_man_pages ALL DEPENDS ${KESTROVA_MAN_PAGES})
endif()

# The service: its unit, the log's rotation and the monitoring files.
install(FILES ${KESTROVA_PACKAGE_DIR}/systemd/kestrova-controld.service
        DESTINATION /lib/systemd/system)
install(FILES ${KESTROVA_PACKAGE_DIR}/logrotate/kestrova-controld DESTINATION /etc/logrotate.d)
install(FILES ${KESTROVA_PACKAGE_DIR}/prometheus/kestrova-alerts.yml
              ${KESTROVA_PACKAGE_DIR}/prometheus/kestrova-alerts.test.yml
              ${KESTROVA_PACKAGE_DIR}/prometheus/kestrova-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrova/prometheus)
install(FILES ${KESTROVA_PACKAGE_DIR}/completion/kestrova-admin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(KESTROVA_BUILD_CONSOLE)
  install(FILES ${KESTROVA_PACKAGE_DIR}/desktop/kestrova-console.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/console/icons/kestrova.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME kestrova-console.svg)
endif()

# The documents: the readme and release notes (plain texts made with the
# console's manual), the copyright and the changelog.
set(KESTROVA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrova)
configure_file(${KESTROVA_PACKAGE_DIR}/debian/changelog ${KESTROVA_STAGE}/changelog @ONLY)
add_custom_command(
  OUTPUT ${KESTROVA_STAGE}/changelog.gz
  COMMAND gzip -9nc ${KESTROVA_STAGE}/changelog > ${KESTROVA_STAGE}/changelog.gz
  DEPENDS ${KESTROVA_STAGE}/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(kestrova_package_changelog ALL DEPENDS ${KESTROVA_STAGE}/changelog.gz)
install(FILES ${KESTROVA_STAGE}/changelog.gz ${KESTROVA_PACKAGE_DIR}/debian/copyright
        DESTINATION ${KESTROVA_DOC_DIR})
if(KESTROVA_BUILD_CONSOLE)
  install(FILES $<TARGET_FILE_DIR:kestrova-console>/help/readme.txt
                $<TARGET_FILE_DIR:kestrova-console>/help/releasenotes.txt
          DESTINATION ${KESTROVA_DOC_DIR})
endif()

# Files in /etc the administrator may change are the package's conffiles.
file(WRITE ${KESTROVA_STAGE}/conffiles "/etc/logrotate.d/kestrova-controld\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "The Kestrova MailServer Administration developers <packages@kestrova.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrova.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administration console and tools of the Kestrova mail server")
set(CPACK_PACKAGE_DESCRIPTION
    "The administration console (Qt 6), the command-line tool kestrova-admin and\n\
the Control service kestrova-controld of the Kestrova MailServer suite. They\n\
edit the suite's configuration files byte for byte, control and watch its\n\
services, and administer another installation through the Control service's\n\
enciphered link. The Control service runs as the system user kestrova under a\n\
sandboxed systemd unit; alert rules and a dashboard for its metrics are in\n\
/usr/share/kestrova/prometheus.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, logrotate")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, prometheus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${KESTROVA_PACKAGE_DIR}/debian/postinst ${KESTROVA_PACKAGE_DIR}/debian/prerm
    ${KESTROVA_PACKAGE_DIR}/debian/postrm ${KESTROVA_STAGE}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

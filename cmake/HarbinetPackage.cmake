# What a system installation adds to the program: the service, the low-port
# list, the copyright notice, the change log and the manual page; and the
# Debian package (cpack -G DEB).
include(GNUInstallDirs)

# The capabilities the privileged helper holds (the program holds none): low
# ports always, raw packets for the packet sensor; and the group whose members
# may run it.
set(HARBINET_CAPABILITIES "CAP_NET_BIND_SERVICE")
set(HARBINET_SETCAP "cap_net_bind_service=ep")
if(TARGET harbinet_sensor)
  set(HARBINET_CAPABILITIES "CAP_NET_BIND_SERVICE CAP_NET_RAW")
  set(HARBINET_SETCAP "cap_net_bind_service,cap_net_raw=ep")
endif()
set(HARBINET_GROUP harbinet)

# The package always installs below /usr, whatever prefix this tree was
# configured for.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(HARBINET_PACKAGE_BINARY ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/harbinet)
set(HARBINET_PACKAGE_HELPER ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/harbinet/harbinet-helper)

# The administrator's list of low ports the helper may listen on.
install(FILES ${PROJECT_SOURCE_DIR}/resources/low-ports DESTINATION /etc/harbinet)

# The service finds the program on the service manager's fixed search path
# (/usr/local/bin, then /usr/bin), so one unit serves both kinds of install.
configure_file(${PROJECT_SOURCE_DIR}/resources/systemd/harbinet.service.in
               ${PROJECT_BINARY_DIR}/resources/harbinet.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/harbinet.service DESTINATION lib/systemd/system)

# Starting at login is each user's own choice (harbinet --start-at-login on
# writes the user's own entry); nothing is installed for every user.

# Manual pages are installed compressed, without a time stamp in the archive.
set(manpage ${PROJECT_BINARY_DIR}/resources/harbinet.1.gz)
add_custom_command(OUTPUT ${manpage}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/harbinet.1 > ${manpage}
                   DEPENDS ${PROJECT_SOURCE_DIR}/resources/harbinet.1 VERBATIM)
add_custom_target(harbinet_manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright notice and the change log, where Debian keeps them.
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/debian/changelog > ${changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog VERBATIM)
add_custom_target(harbinet_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/resources/debian/${script}.in ${PROJECT_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()

set(CPACK_PACKAGE_NAME harbinet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "port-scan detector for the desktop and for servers")
set(CPACK_PACKAGE_DESCRIPTION
    "Listens on TCP port 6 and on chosen monitor ports and reports every
connection as a port scan, with the scanner's address, reverse name, port
and time; a packet sensor reports scans that never connect. Runs as a window
with desktop notifications or as a headless system service that logs one
line per scan to the journal. Only a small helper holds the capabilities for
low ports and packet capture, for the members of the group harbinet.")
set(CPACK_PACKAGE_CONTACT "Harbinet developers <harbinet@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap and addgroup run in the post-install step.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postinst ${PROJECT_BINARY_DIR}/debian/prerm
                                      ${PROJECT_BINARY_DIR}/debian/postrm)
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/harbinet/low-ports\n")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

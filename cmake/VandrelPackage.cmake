# The Debian package, built by CPack from what `cmake --install` installs:
# vandrel_VERSION_ARCH.deb with the programs, the desktop entry, the icons,
# the AppStream metadata and the manual pages under /usr, its dependencies
# found from the programs by dpkg-shlibdeps. scripts/package builds one.

# What Debian wants of every package under /usr/share/doc/<package>: the
# copyright, and the changelog compressed (without a time stamp, so that the
# package is the same from one build to the next).
set(VANDREL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vandrel)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "'${GZIP}' -9n < '${PROJECT_SOURCE_DIR}/packaging/changelog' > '${changelog}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog} DESTINATION ${VANDREL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "The Vandrel developers")
set(CPACK_PACKAGE_CONTACT "The Vandrel developers <support@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP, HTTPS and SOCKS proxy checker: which work, which hide who you are")
set(CPACK_PACKAGE_DESCRIPTION
    "Vandrel tests a list of proxies of every common kind (HTTP, HTTPS, SOCKS4,
SOCKS4a and SOCKS5, with or without credentials) and tells you which of them
work and which of them hide who you are. It fetches a test page of your
choice through each proxy, counts the time it takes, notes the address it
reached, and calls the proxy anonymous when the page came back with your key
phrase and without your own address or host name.
.
The window checks one proxy after another; vandrel-check checks hundreds side
by side from the command line, and vandrel-judge is a test page to run on a
server of your own. The list is a plain text file, one proxy a line; the
results are written back into the same file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vandrel.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The window needs a platform plugin to show itself; Qt's come in a package
# of their own that dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

include(CPack)

# Install rules and the Debian packages of the programs (CPack, one package per component):
#   morvel-control  the window, its desktop entry, icons and AppStream metainfo
#   morvel-tools    morvelctl with its bash completion, and morvel-sim
#   morvel-relay    the station relay, its systemd unit, configuration and system user
#   morvel-udev     the udev rules that let the plugdev group open USB recorders and FTDI bridges;
#                   a package of its own so that each of the three above gets them without the others
# The manual pages and the changelog are made with the normal build, so that `cpack` in the build
# tree (scripts/package.sh) only copies, strips and packs.

set(MORVEL_DEB_RELEASE 1)
set(MORVEL_DEB_VERSION ${PROJECT_VERSION}-${MORVEL_DEB_RELEASE})
set(MORVEL_DEB_MAINTAINER "Dravix <packages@morvel.invalid>")
set(MORVEL_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(MORVEL_PACKAGING_BINARY ${CMAKE_BINARY_DIR}/packaging)

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

# --- files made at build time --------------------------------------------------------------------

set(MORVEL_PACKAGING_OUTPUTS)

# A manual page from the program's --help and --version, compressed as Debian wants it.
function(morvel_manpage program description)
  set(page ${MORVEL_PACKAGING_BINARY}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVEL_PACKAGING_BINARY}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${description}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  set(MORVEL_PACKAGING_OUTPUTS ${MORVEL_PACKAGING_OUTPUTS} ${page}.gz PARENT_SCOPE)
endfunction()

morvel_manpage(morvelctl "run one command on a Morvel seismic recorder")
morvel_manpage(morvel-sim "a simulated Morvel seismic recorder on a loopback address")
morvel_manpage(morvel-relay "archive Morvel recorders' streams in an SDS archive")
if(MORVEL_BUILD_UI)
  morvel_manpage(morvel-control "run Morvel seismic recorders from the desktop")
endif()

configure_file(${MORVEL_PACKAGING_SOURCE}/changelog.Debian.in ${MORVEL_PACKAGING_BINARY}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${MORVEL_PACKAGING_BINARY}/changelog.Debian.gz
  COMMAND ${GZIP} -9nkf ${MORVEL_PACKAGING_BINARY}/changelog.Debian
  DEPENDS ${MORVEL_PACKAGING_BINARY}/changelog.Debian
  VERBATIM)
list(APPEND MORVEL_PACKAGING_OUTPUTS ${MORVEL_PACKAGING_BINARY}/changelog.Debian.gz)

set(MORVEL_APP_ID invalid.morvel.MorvelControl)
configure_file(${MORVEL_PACKAGING_SOURCE}/${MORVEL_APP_ID}.metainfo.xml.in
  ${MORVEL_PACKAGING_BINARY}/${MORVEL_APP_ID}.metainfo.xml @ONLY)

add_custom_target(morvel-packaging-files ALL DEPENDS ${MORVEL_PACKAGING_OUTPUTS})

# --- install rules -------------------------------------------------------------------------------

include(GNUInstallDirs)
set(MORVEL_MANDIR share/man/man1)

# Every package carries the copyright and the changelog; lintian's overrides where it has any.
function(morvel_package_docs component package)
  install(FILES ${MORVEL_PACKAGING_SOURCE}/copyright ${MORVEL_PACKAGING_BINARY}/changelog.Debian.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
  if(EXISTS ${MORVEL_PACKAGING_SOURCE}/lintian/${package})
    install(FILES ${MORVEL_PACKAGING_SOURCE}/lintian/${package}
      DESTINATION share/lintian/overrides COMPONENT ${component})
  endif()
endfunction()

if(MORVEL_BUILD_UI)
  install(TARGETS morvel-control RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT control)
  install(FILES ${MORVEL_PACKAGING_BINARY}/man/morvel-control.1.gz DESTINATION ${MORVEL_MANDIR} COMPONENT control)
  install(FILES ${MORVEL_PACKAGING_SOURCE}/${MORVEL_APP_ID}.desktop DESTINATION share/applications COMPONENT control)
  install(FILES ${MORVEL_PACKAGING_BINARY}/${MORVEL_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT control)
  foreach(size 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/images/morvel-control-${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME morvel-control.png COMPONENT control)
  endforeach()
  morvel_package_docs(control morvel-control)
endif()

install(TARGETS morvelctl morvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${MORVEL_PACKAGING_BINARY}/man/morvelctl.1.gz ${MORVEL_PACKAGING_BINARY}/man/morvel-sim.1.gz
  DESTINATION ${MORVEL_MANDIR} COMPONENT tools)
install(FILES ${MORVEL_PACKAGING_SOURCE}/morvelctl.bash-completion
  DESTINATION share/bash-completion/completions RENAME morvelctl COMPONENT tools)
morvel_package_docs(tools morvel-tools)

# Debian 12 keeps systemd units and udev rules under /lib (absolute destinations: the packages are
# made with CPACK_SET_DESTDIR, so they land in the package, not on the building machine).
install(TARGETS morvel-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT relay)
install(FILES ${MORVEL_PACKAGING_BINARY}/man/morvel-relay.1.gz DESTINATION ${MORVEL_MANDIR} COMPONENT relay)
install(FILES ${MORVEL_PACKAGING_SOURCE}/morvel-relay.service DESTINATION /lib/systemd/system COMPONENT relay)
install(FILES ${MORVEL_PACKAGING_SOURCE}/morvel-relay.conf DESTINATION /etc/morvel-relay COMPONENT relay)
install(FILES ${MORVEL_PACKAGING_SOURCE}/morvel-relay.sysusers
  DESTINATION lib/sysusers.d RENAME morvel-relay.conf COMPONENT relay)
install(FILES ${MORVEL_PACKAGING_SOURCE}/prometheus/prometheus.yml ${MORVEL_PACKAGING_SOURCE}/prometheus/morvel-relay.rules.yml
  DESTINATION share/doc/morvel-relay/examples/prometheus COMPONENT relay)
morvel_package_docs(relay morvel-relay)

install(FILES ${MORVEL_PACKAGING_SOURCE}/60-morvel.rules DESTINATION /lib/udev/rules.d COMPONENT udev)
install(FILES ${MORVEL_PACKAGING_SOURCE}/invalid.morvel.udev.metainfo.xml DESTINATION share/metainfo COMPONENT udev)
morvel_package_docs(udev morvel-udev)

# --- the packages --------------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvel-control)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Dravix)
set(CPACK_PACKAGE_CONTACT ${MORVEL_DEB_MAINTAINER})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools relay udev)
if(MORVEL_BUILD_UI)
  list(PREPEND CPACK_COMPONENTS_ALL control)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MORVEL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MORVEL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The CPACK_COMPONENT_*_DEPENDS below become Depends on the other packages, of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONTROL_PACKAGE_NAME morvel-control)
set(CPACK_DEBIAN_CONTROL_PACKAGE_SUGGESTS morvel-tools)
set(CPACK_COMPONENT_CONTROL_DEPENDS udev)
set(CPACK_COMPONENT_CONTROL_DESCRIPTION "run Morvel seismic recorders from the desktop
The desktop program with which field operators run Morvel seismic
recorders over Ethernet, USB or an FTDI USB-serial bridge: state, clock,
GPS, power and network, settings, the live multi-channel stream and its
recording to miniSEED or XX files, the recorder's storage and downloads,
the recording timetable, calibration and GPS firmware maintenance.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME morvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS bash-completion)
set(CPACK_COMPONENT_TOOLS_DEPENDS udev)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line client and simulator for Morvel seismic recorders
morvelctl runs one command on a Morvel recorder from a script or a
headless box: identity, status, state, settings, storage and downloads,
the live stream, timetable, calibration and firmware, as text or JSON.
morvel-sim is a simulated recorder on a loopback address, with fault
injection, for training and tests.")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME morvel-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS adduser)
set(CPACK_COMPONENT_RELAY_DEPENDS udev)
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${MORVEL_PACKAGING_SOURCE}/deb/morvel-relay/conffiles
  ${MORVEL_PACKAGING_SOURCE}/deb/morvel-relay/postinst
  ${MORVEL_PACKAGING_SOURCE}/deb/morvel-relay/prerm
  ${MORVEL_PACKAGING_SOURCE}/deb/morvel-relay/postrm)
set(CPACK_COMPONENT_RELAY_DESCRIPTION "station relay that archives Morvel recorders' streams
A daemon for a network's station computer that follows one or several
Morvel recorders (Ethernet, USB or FTDI) and moves every sample of their
live streams, exactly once, into an SDS archive. Runs as a systemd
service under its own system user; configured in
/etc/morvel-relay/morvel-relay.conf.")

set(CPACK_DEBIAN_UDEV_PACKAGE_NAME morvel-udev)
set(CPACK_DEBIAN_UDEV_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_UDEV_DESCRIPTION "USB access to Morvel seismic recorders for the plugdev group
Rules for udev that give the plugdev group (and the user at the seat)
read and write access to Morvel recorders attached by USB and to the
FTDI USB-serial bridges in front of others, so that morvel-control,
morvelctl and morvel-relay need no root.")

include(CPack)

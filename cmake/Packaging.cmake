# cpack -G DEB: a Debian package of the tools, their manual pages and
# completions. Its dependencies come from the libraries the binaries link
# dynamically (dpkg-shlibdeps), so they stay true however FFmpeg is linked.
set(CPACK_PACKAGE_NAME ostrell-wrenby)
set(package_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
# The terms of the tools and of every library linked into them, in Debian's
# machine-readable form.
install(FILES cmake/debian/copyright DESTINATION ${package_doc_dir})

# What only the package holds (component "debian", which a plain install
# leaves out): its changelog, compressed as Debian policy asks, and the
# lintian overrides for what it embeds on purpose.
configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
set(package_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${package_changelog}
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(package_changelog ALL DEPENDS ${package_changelog})
install(FILES ${package_changelog} DESTINATION ${package_doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${CPACK_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

set(CPACK_PACKAGE_VENDOR "The Ostrell and wrenby developers")
set(CPACK_PACKAGE_CONTACT "The Ostrell and wrenby developers <maintainers@users.noreply.c-seed-72b45580.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the default audio input to a file, play an audio file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ostrell records the sound server's default input into an audio file (CAF, WAVE,\n"
    "AIFF, AIFC, AU, M4A, MP4, AAC, FLAC, Ogg Opus, Ogg Vorbis, MP3); wrenby plays\n"
    "one audio file to the default output. Both talk to PulseAudio or PipeWire's\n"
    "pulse server.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

include(CPack)

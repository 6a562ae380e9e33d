# cpack -G DEB: a Debian package of the tools, their manual pages and
# completions. Its dependencies come from the libraries the binaries link
# dynamically (dpkg-shlibdeps), so they stay true however FFmpeg is linked.
set(CPACK_PACKAGE_NAME ostrell-wrenby)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME} RENAME copyright)

set(CPACK_PACKAGE_VENDOR "The Ostrell and wrenby developers")
set(CPACK_PACKAGE_CONTACT "The Ostrell and wrenby developers <maintainers@users.noreply.c-seed-72b45580.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the default audio input to a file, play an audio file")
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrell records the sound server's default input into an audio file (CAF, WAVE, AIFF, AIFC, AU, M4A, MP4, AAC, FLAC, Ogg Opus); wrenby plays one audio file to the default output. Both talk to PulseAudio or PipeWire's pulse server.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

include(CPack)

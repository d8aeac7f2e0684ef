# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of each package before it is made.
# For the .deb it lays out the documentation as Debian policy asks of a binary package:
#   - every manual page gzipped (12.1);
#   - usr/share/doc/cyrfix/copyright, machine-readable, in place of LICENSE, whose text it
#     carries (12.5; a second licence file is redundant there);
#   - usr/share/doc/cyrfix/changelog.Debian.gz (12.7).
# gzip -9n: best compression and no file name or time stamp inside, so that the same source
# makes the same package. The .tar.gz keeps the layout of `cmake --install`.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(CYRFIX_GZIP gzip)
if(NOT CYRFIX_GZIP)
  message(FATAL_ERROR "gzip is needed to make the .deb")
endif()
function(gzip_in_place file)
  execute_process(COMMAND ${CYRFIX_GZIP} -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${rc}")
  endif()
endfunction()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${root}/bin)
  message(FATAL_ERROR "no staged install at ${root}")
endif()

file(GLOB pages LIST_DIRECTORIES false ${root}/share/man/man*/*)
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_in_place(${page})
  endif()
endforeach()

set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(REMOVE ${doc}/LICENSE)
# file(COPY), not file(INSTALL): CPack stages the .deb with DESTDIR set, which file(INSTALL)
# would add to these paths a second time.
file(COPY ${CPACK_CYRFIX_DEBIAN_COPYRIGHT} ${CPACK_CYRFIX_DEBIAN_CHANGELOG} DESTINATION ${doc}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_in_place(${doc}/changelog.Debian)

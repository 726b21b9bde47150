# Manual pages, written in scdoc in man/NAME.1.scd, built into
# man/NAME.1.gz under the build folder and installed to share/man/man1.
#
#   vandrel_manpage(NAME PROGRAM target)           # compared with `target --help`
#   vandrel_manpage(NAME PROGRAM target NO_HELP)   # a program without --help
#
# With tests, manpage_NAME checks that the page documents exactly the options
# the program's --help lists. A program without --help (the window program)
# may document Qt's standard options only.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)

function(vandrel_manpage name)
  cmake_parse_arguments(ARG "NO_HELP" "PROGRAM" "" ${ARGN})
  if(NOT ARG_PROGRAM)
    message(FATAL_ERROR "vandrel_manpage(${name}): PROGRAM target missing")
  endif()
  set(source ${PROJECT_SOURCE_DIR}/man/${name}.1.scd)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "'${SCDOC}' < '${source}' | '${GZIP}' -9n > '${page}.tmp' && mv '${page}.tmp' '${page}'"
    DEPENDS ${source}
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  add_custom_target(manpage-${name} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  if(BUILD_TESTING)
    if(ARG_NO_HELP)
      set(mode --no-help)
    else()
      set(mode --help)
    endif()
    add_test(NAME manpage_${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/man/check-options.sh ${source} ${mode} $<TARGET_FILE:${ARG_PROGRAM}>)
    set_tests_properties(manpage_${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
  endif()
endfunction()

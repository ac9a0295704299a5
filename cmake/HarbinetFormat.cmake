# "format" rewrites our sources in the house style (.clang-format);
# "format-check" fails, naming the files, when any source is not in it.
find_program(CLANG_FORMAT_PROGRAM NAMES clang-format clang-format-14)
if(CLANG_FORMAT_PROGRAM)
  file(GLOB_RECURSE harbinet_format_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.c)
  add_custom_target(format
    COMMAND ${CLANG_FORMAT_PROGRAM} -i ${harbinet_format_sources}
    COMMENT "Formatting the sources" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
  add_custom_target(format-check
    COMMAND ${CLANG_FORMAT_PROGRAM} --dry-run --Werror ${harbinet_format_sources}
    COMMENT "Checking the format of the sources" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endif()

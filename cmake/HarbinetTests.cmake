# harbinet_add_test(<name> [ISOLATED] [XVFB] [SOURCES ...] LIBS ... [ENV ...] [WRAPPER ...] [LABELS ...])
# One Qt Test executable and one ctest entry per test, both named after its
# source file (tst_<class or behaviour>.cpp), linked with the shared test
# support (tests/support). WRAPPER is a command prefix (tests/support/run-xvfb.sh,
# say) placed before the test binary. ISOLATED runs the test in a private
# network namespace (tests/support/run-isolated.sh); set
# HARBINET_HOSTS_FILE=<file> in ENV to give it its own /etc/hosts as well.
# XVFB runs it on an X server of its own (tests/support/run-xvfb.sh; set
# HARBINET_WINDOW_MANAGER=<program> in ENV for a window manager too).
# A test that cannot run here is reported by ctest as Skipped, never as
# passed, and fails under CI (tests/support/skip.sh, SkipOrFail.h).
function(harbinet_add_test name)
  cmake_parse_arguments(T "ISOLATED;XVFB" "" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
  if(T_XVFB)
    list(PREPEND T_WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-xvfb.sh)
    list(APPEND T_LABELS xvfb)
  endif()
  if(T_ISOLATED)
    list(PREPEND T_WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-isolated.sh)
  endif()
  if(NOT T_SOURCES)
    set(T_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} harbinet_test_support Qt6::Test harbinet_options)
  harbinet_add_test_run(${name} PROGRAM ${name} WRAPPER ${T_WRAPPER} ENV ${T_ENV} LABELS ${T_LABELS})
endfunction()

# harbinet_add_test_run(<name> PROGRAM <test target> [ENV ...] [WRAPPER ...] [LABELS ...])
# One more ctest entry for a Qt test program that exists already (the same
# cases under other conditions), with the same environment and skip rule as
# harbinet_add_test. Every Qt test runs through tests/support/run-qtest.sh,
# which reports a run that skipped a case with exit code 77 (ctest's
# SKIP_RETURN_CODE: Skipped, not Passed) and fails it under CI.
function(harbinet_add_test_run name)
  cmake_parse_arguments(T "" "PROGRAM" "ENV;WRAPPER;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_WRAPPER} ${PROJECT_SOURCE_DIR}/tests/support/run-qtest.sh
                                $<TARGET_FILE:${T_PROGRAM}>)
  set(env "QT_QPA_PLATFORM=offscreen" "HARBINET_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
      ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 SKIP_RETURN_CODE 77)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Every tst_*.cpp of the calling folder becomes a test linked with LIBS,
# except those listed in EXCEPT (which the folder adds itself).
function(harbinet_add_folder_tests)
  cmake_parse_arguments(F "" "" "LIBS;EXCEPT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    if(NOT name IN_LIST F_EXCEPT)
      harbinet_add_test(${name} SOURCES ${src} LIBS ${F_LIBS})
    endif()
  endforeach()
endfunction()

# A static library made of every source file of the calling folder.
function(harbinet_add_folder_library name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  # Project headers are named with their layer: #include "net/TSockCtrl.h".
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LIBS} harbinet_options)
  # Texts become QString only through an explicit conversion, so every
  # literal's encoding is chosen where it is written.
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII)
endfunction()

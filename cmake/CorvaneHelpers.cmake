# Helpers shared by every folder of the build.
#
# corvane_test(NAME <name> SOURCES <...> [LIBS <...>] [LABELS <...>] [QT] [DISPLAY] [MAIN]
#              [TIMEOUT <s>] [ENV <K=V ...>])
#   One GoogleTest program registered with CTest under its labels. QT uses the Qt test main
#   (offscreen platform, temporary data folder and HOME); otherwise GTest::gtest_main is linked
#   unless MAIN says the sources bring their own main. DISPLAY marks tests that need an X
#   server: each such program runs on one of its own (common/testing/own-display), so they run
#   side by side; they are skipped when no X server can be started.
#   Under ThreadSanitizer every test reports thread leaks too: the call SDK joins each of its
#   threads that may have ended before TVP_Close ends the process.
function(corvane_test)
  cmake_parse_arguments(T "QT;DISPLAY;MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  # Test programs live in build/tests and find the shared libraries in build/bin.
  set_target_properties(${T_NAME} PROPERTIES BUILD_RPATH "${CORVANE_BIN_DIR}"
                                            INSTALL_RPATH "${CORVANE_BIN_DIR}")
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE corvane_qt_test_main)
  elseif(NOT T_MAIN)
    target_link_libraries(${T_NAME} PRIVATE corvane_test_main)
  endif()
  # whole-run fails a program that ends before all of its tests have run (see the script).
  set(run ${PROJECT_SOURCE_DIR}/common/testing/whole-run)
  if(T_DISPLAY)
    add_test(NAME ${T_NAME} COMMAND ${run} ${PROJECT_SOURCE_DIR}/common/testing/own-display $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${run} $<TARGET_FILE:${T_NAME}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "ZOVAVIR_TEST=1" "CORVANE_GUI_ONLY_FATAL=1" ${T_ENV})
  if(CORVANE_TSAN)
    set(tsan "suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp second_deadlock_stack=1")
    list(APPEND env "TSAN_OPTIONS=${tsan}")
  endif()
  if(T_DISPLAY)
    list(APPEND env "CORVANE_NEEDS_DISPLAY=1")
  elseif(T_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                            ENVIRONMENT "${env}")
  if(T_DISPLAY)
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# corvane_fuzz(NAME <name> SOURCES <...> [LIBS <...>] [SEEDS <dir>])
#   With CORVANE_FUZZ the target is a libFuzzer program. Always, a replay program
#   <name>_replay runs the target over every file of its seed folder under CTest, so that a
#   target that stops building or crashes on its own seeds is noticed.
function(corvane_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SEEDS)
    set(F_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  endif()
  add_executable(${F_NAME}_replay ${F_SOURCES})
  target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS} corvane_fuzz_replay)
  set_target_properties(${F_NAME}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin
                                                    BUILD_RPATH "${CORVANE_BIN_DIR}" INSTALL_RPATH "${CORVANE_BIN_DIR}")
  add_test(NAME fuzz_${F_NAME} COMMAND ${F_NAME}_replay ${F_SEEDS})
  set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 120)
  if(CORVANE_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin
                                               BUILD_RPATH "${CORVANE_BIN_DIR}" INSTALL_RPATH "${CORVANE_BIN_DIR}")
  endif()
endfunction()

# corvane_bench(NAME <name> SOURCES <...> [LIBS <...>] [GBENCH])
#   A benchmark program in build/bench-bin, run by hand or by scripts/bench, never by CTest.
function(corvane_bench)
  cmake_parse_arguments(B "GBENCH" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} Threads::Threads)
  if(B_GBENCH)
    find_package(benchmark REQUIRED)
    target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin
                                             BUILD_RPATH "${CORVANE_BIN_DIR}" INSTALL_RPATH "${CORVANE_BIN_DIR}")
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt, so that
# new areas (a bench program, a fuzz target) need no edit of a shared list.
function(corvane_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The test suite of the Windows build (included by tests/CMakeLists.txt when
# AMBREL_PLATFORM is win32). Test files about POSIX alone (*_posix_test.cpp: permissions,
# mounts, symbolic and hard links...) and those that still need the Linux system interface
# (POSIX headers, popen or the posix platform layer) are left out and listed;
# tests/win32/*.cpp holds the Windows-only tests. Each test program is one ctest test run
# through the cross-compiling emulator (scripts/wine-run.sh), which fails a program that
# wine could not start or that ran no test.
file(GLOB _all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
set(_win_tests "")
set(_linux_only "")
foreach(src ${_all_tests})
  file(READ ${src} _text)
  if(src MATCHES "_posix_test\\.cpp$" OR
     _text MATCHES "#include <(unistd|dirent|fcntl|grp|pwd|sys/[a-z_]+)\\.h>|platform/posix/|::popen\\(")
    get_filename_component(_name ${src} NAME)
    list(APPEND _linux_only ${_name})
  else()
    list(APPEND _win_tests ${src})
  endif()
endforeach()
message(STATUS "Linux-only test files, left out of the Windows build: ${_linux_only}")
file(GLOB _win_only CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)

add_executable(ambrel_tests ${_win_tests} ${_win_only})
target_link_libraries(ambrel_tests PRIVATE ambrel_logic GTest::gtest GTest::gtest_main)
target_compile_definitions(ambrel_tests PRIVATE AMBREL_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
  AMBREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" AMBREL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_options(ambrel_tests PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/win32/posix_env.h)
add_test(NAME ambrel_tests COMMAND ambrel_tests)
set_tests_properties(ambrel_tests PROPERTIES TIMEOUT 900)
# The names that code page 932 holds and a Western one does not, once more under a
# Western code page (wine takes its code page from the locale).
add_test(NAME ambrel_tests_western_code_page COMMAND ambrel_tests
  --gtest_filter=Win32WideNames.*:Win32LaunchTest.NamesOutsideTheCodePageReachTheProgram)
set_tests_properties(ambrel_tests_western_code_page PROPERTIES TIMEOUT 300
  ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8;AMBREL_TEST_OTHER_CODE_PAGE=1")

# A program that records its arguments, for the tests that start external programs; it is
# built beside ambrel_tests.exe, where the tests find it.
add_executable(argv_recorder ${CMAKE_CURRENT_SOURCE_DIR}/tools/argv_recorder.cpp)
target_link_options(argv_recorder PRIVATE -municode)  # wmain: the wide arguments
add_dependencies(ambrel_tests argv_recorder)

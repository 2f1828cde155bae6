# The library as a user runs it: kvx library add, find and page over a small generated archive
# (kvx sample demos, scripted games, a cut and a damaged demo, a file that is no demo), then the
# page in headless Chromium with no network; a screenshot is kept (library-artefacts/).
if(TARGET kvx AND TARGET kelvrix_library)
  add_test(NAME library_browser
           COMMAND ${CMAKE_SOURCE_DIR}/tests/library/browser_test.sh $<TARGET_FILE:kvx>
                   $<TARGET_FILE:kelvrix_report_demo> ${CMAKE_BINARY_DIR}/library-artefacts)
  set_tests_properties(library_browser PROPERTIES TIMEOUT 300)
endif()

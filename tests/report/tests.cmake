# The match report in a real browser: a scripted game's demo made by a small program, turned into
# a page by kvx report, opened by headless Chromium with no network; the rendered DOM is checked
# and a screenshot kept in the build tree (report-artefacts/).
add_executable(kelvrix_report_demo ${CMAKE_SOURCE_DIR}/tests/report/page/make_scripted_demo.cpp)
target_include_directories(kelvrix_report_demo PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(kelvrix_report_demo PRIVATE ${KELVRIX_ALL_LIBS})
if(TARGET kvx)
  add_test(NAME report_browser
           COMMAND ${CMAKE_SOURCE_DIR}/tests/report/browser_test.sh $<TARGET_FILE:kvx>
                   $<TARGET_FILE:kelvrix_report_demo> ${CMAKE_BINARY_DIR}/report-artefacts)
  set_tests_properties(report_browser PROPERTIES TIMEOUT 180)
endif()

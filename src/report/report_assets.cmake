# The match report inlines its charting library (uPlot, installed by npm from package-lock.json)
# into every page it writes, so the page opens offline. Included by the top CMakeLists.txt, this
# adds a build step that turns the library's script and style sheet into a source file of
# kelvrix_report; run as a script (cmake -P) it is that step.

set(KELVRIX_UPLOT_DIR node_modules/uplot/dist)
set(KELVRIX_UPLOT_FILES uPlot.iife.min.js uPlot.min.css)

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DSOURCE_DIR=... -DOUTPUT=... -P report_assets.cmake
  set(text "// Generated from ${KELVRIX_UPLOT_DIR} by src/report/report_assets.cmake; do not edit.\n")
  string(APPEND text "#include \"report/report_assets.h\"\n\nnamespace kvx::report {\n\nnamespace {\n")
  set(index 0)
  foreach(name ${KELVRIX_UPLOT_FILES})
    set(path ${SOURCE_DIR}/${KELVRIX_UPLOT_DIR}/${name})
    file(READ ${path} content)
    # The page holds the text inside <script> and <style> elements, which end at the first "</".
    string(FIND "${content}" "</" closing)
    string(FIND "${content}" "<!--" opening)
    if(NOT closing EQUAL -1 OR NOT opening EQUAL -1)
      message(FATAL_ERROR "${path} holds \"</\" or \"<!--\" and cannot be put inline in the report page")
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" bytes "${bytes}")
    string(APPEND text "const char kAsset${index}[${size}] = {\n${bytes}\n};\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND text "\n}  // namespace\n\n")
  string(APPEND text "std::string_view ChartScript() { return {kAsset0, sizeof kAsset0}; }\n")
  string(APPEND text "std::string_view ChartStyle() { return {kAsset1, sizeof kAsset1}; }\n")
  string(APPEND text "\n}  // namespace kvx::report\n")
  file(WRITE ${OUTPUT}.tmp "${text}")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

set(KELVRIX_UPLOT_INPUTS)
foreach(name ${KELVRIX_UPLOT_FILES})
  set(path ${CMAKE_SOURCE_DIR}/${KELVRIX_UPLOT_DIR}/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "The match report's charting library is missing (${path}).\n"
                        "Run 'make deps' at the top of the repository (it runs 'npm ci' from package-lock.json), "
                        "then configure again.")
  endif()
  list(APPEND KELVRIX_UPLOT_INPUTS ${path})
endforeach()
set(KELVRIX_REPORT_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/report_assets.cpp)
add_custom_command(
  OUTPUT ${KELVRIX_REPORT_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${KELVRIX_REPORT_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/src/report/report_assets.cmake
  DEPENDS ${KELVRIX_UPLOT_INPUTS} ${CMAKE_SOURCE_DIR}/src/report/report_assets.cmake
  COMMENT "Inlining the report's charting library"
  VERBATIM)
target_sources(kelvrix_report PRIVATE ${KELVRIX_REPORT_ASSETS_CPP})
# The page's chart data is written with nlohmann-json (the cross build sees only that folder).
target_include_directories(kelvrix_report SYSTEM PRIVATE ${THIRD_PARTY_INC})

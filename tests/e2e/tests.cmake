# The end-to-end loop as a user runs it: kvx-playtest (game, demos, replay, fidelity report) and
# kvx verify on good and damaged demos.
if(TARGET kvx AND TARGET kvx-playtest)
  add_test(NAME e2e_verify
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/verify_test.sh $<TARGET_FILE:kvx> $<TARGET_FILE:kvx-playtest>)
endif()

# robustness.cmake — the real program against a broken data folder, odd settings files, closing
# mid-play and floods of input; and, in a sanitizer build, the sanitizers' settings for every
# end-to-end run.
set(VALMORO_ROBUSTNESS_RUN ${VALMORO_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_robustness.py
    --exe $<TARGET_FILE:valmoro> --resources ${CMAKE_SOURCE_DIR}/resources)

# The 31 missing files and the other breakages are split so that CTest runs them side by side.
add_test(NAME e2e_robustness_missing_1
         COMMAND ${VALMORO_ROBUSTNESS_RUN} BrokenData -k test_missing_0 -k "*test_missing_1[0-5]_*")
add_test(NAME e2e_robustness_missing_2
         COMMAND ${VALMORO_ROBUSTNESS_RUN} BrokenData -k "*test_missing_1[6-9]_*" -k test_missing_2
                 -k test_missing_3)
add_test(NAME e2e_robustness_broken
         COMMAND ${VALMORO_ROBUSTNESS_RUN} BrokenData LargePictures -k test_broken
                 -k LargePictures)
# With them, SIGTERM and SIGINT at rest and under each box of a missing file.
add_test(NAME e2e_robustness_faults COMMAND ${VALMORO_ROBUSTNESS_RUN} Faults SignalUnderABox)
# Odd things where the choice of sound is kept: a pipe, a socket, a device, links, a folder.
add_test(NAME e2e_robustness_settings COMMAND ${VALMORO_ROBUSTNESS_RUN} OddSettings)
set_tests_properties(e2e_robustness_missing_1 e2e_robustness_missing_2 e2e_robustness_broken
                     e2e_robustness_faults e2e_robustness_settings
                     PROPERTIES LABELS "e2e;robustness" TIMEOUT 600)
# The game's sound server killed and started again under it, a server of the test's own (see
# sound_server.py); and the error output, one line at most for each cause, with settings
# folders that cannot be written and sound drivers that are not there.  Not in the sanitized
# build, as the sound test: SDL 2.26's PulseAudio driver leaks 88 bytes of libpulse's at every
# device it opens on a server, which LeakSanitizer reports at the end of every game that played.
if(NOT VALMORO_SANITIZE)
  add_test(NAME e2e_robustness_sound_server COMMAND ${VALMORO_ROBUSTNESS_RUN} SoundServerBack)
  add_test(NAME e2e_robustness_error_output COMMAND ${VALMORO_ROBUSTNESS_RUN} ErrorOutput)
  set_tests_properties(e2e_robustness_sound_server e2e_robustness_error_output
                       PROPERTIES LABELS "e2e;robustness" TIMEOUT 300)
endif()

# Sanitizer reports fail the run that made them and are kept as files for scripts/check-sanitize.sh.
# Nothing is suppressed.  The full unwinder gives a leak its whole stack: the fast one loses its
# way in system libraries built without frame pointers.
set(VALMORO_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
set(VALMORO_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:print_stacktrace=1:fast_unwind_on_malloc=0:log_path=${VALMORO_SANITIZER_REPORTS}/asan"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=${VALMORO_SANITIZER_REPORTS}/ubsan")
if(VALMORO_SANITIZE)
  file(MAKE_DIRECTORY ${VALMORO_SANITIZER_REPORTS})
  get_property(VALMORO_E2E_TESTS DIRECTORY PROPERTY TESTS)
  set_property(TEST ${VALMORO_E2E_TESTS} APPEND PROPERTY ENVIRONMENT ${VALMORO_SANITIZER_ENV})
endif()

# Runs meeting_loss with each case's options and checks its status and what it printed on stderr.
# A case: status|stderr pattern|options, all separated by "|".
set(cases
    "0|^$|--rows|none|--episode|0"
    "0|^$|--episode|0|--rows|none|--seconds|2.5|--timeline|1"
    "2|bad value \"1,x\" for --rows|--rows|1,x|--episode|0"
    "2|bad value \"6\" for --rows|--rows|6|--episode|0"
    "2|bad value \"1,,2\" for --rows|--rows|1,,2"
    "2|bad value \"ten\" for --seconds|--rows|none|--seconds|ten"
    "2|bad value \"2s\" for --settle|--settle|2s"
    "2|bad value \"yes\" for --episode|--episode|yes"
    "2|bad value \"120\" for --episode-loss|--episode-loss|120"
    "2|option --after needs a value|--rows|none|--after"
    "2|unknown option --row|--row|1")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(POP_FRONT fields want_status want_err)
  execute_process(COMMAND ${PROG} ${fields} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET TIMEOUT 30)
  if(NOT status STREQUAL want_status OR NOT err MATCHES "${want_err}")
    message(SEND_ERROR "meeting_loss ${fields}: status ${status} (want ${want_status}), stderr \"${err}\" "
                       "(want /${want_err}/)")
  endif()
endforeach()

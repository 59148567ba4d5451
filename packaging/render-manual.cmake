# Renders the manual page as plain text for the Windows zips, with CR LF line ends:
#   cmake -DGROFF=... -DINPUT=quorsel.1 -DOUTPUT=quorsel.txt -P render-manual.cmake
# groff's ASCII device without overstriking, so that the text holds no backspace or escape; a
# warning from groff fails the build, as it fails the manual page's lint.
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -ww "${INPUT}"
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${INPUT}: ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")

# Compresses INPUT into OUTPUT the way Debian wants it: best compression, no name, no time stamp.
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip ${INPUT} into ${OUTPUT}: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

# SPDX-License-Identifier: Apache-2.0
file(WRITE ${WORK}/header_guard.c "#include <dazorid32.h>\nint main(void) { return 0; }\n")
# The folders a toolchain adds to every compile (a cross build's OpenSSL
# keeps its configuration.h in the target's multiarch folder).
list(TRANSFORM STANDARD_INCLUDES PREPEND -I OUTPUT_VARIABLE standard_flags)
execute_process(
    COMMAND ${CC} -std=c99 -DOPENSSL_API_COMPAT=30000 -DOPENSSL_NO_DEPRECATED
            -I${INCLUDE} -I${OPENSSL_INCLUDE} ${standard_flags} -c ${WORK}/header_guard.c -o ${WORK}/header_guard.o
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the header compiled without OpenSSL's DES declarations")
endif()
string(REGEX MATCHALL "error:" errors "${err}")
list(LENGTH errors count)
if(NOT err MATCHES "dazorid32.h needs OpenSSL's DES declarations" OR NOT count EQUAL 1)
  message(FATAL_ERROR "expected exactly the header's own error, got ${count}:\n${err}")
endif()

# What the header's note says of the other settings: OPENSSL_API_COMPAT alone
# only deprecates, OPENSSL_NO_DEPRECATED below 3.0 hides nothing, and
# OPENSSL_NO_DEPRECATED on its own takes the default level, 3.0.
foreach(flags IN ITEMS "-DOPENSSL_API_COMPAT=30000" "-DOPENSSL_API_COMPAT=10101 -DOPENSSL_NO_DEPRECATED"
                       "-DOPENSSL_NO_DEPRECATED")
  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  execute_process(
      COMMAND ${CC} -std=c99 ${flag_list}
              -I${INCLUDE} -I${OPENSSL_INCLUDE} ${standard_flags} -c ${WORK}/header_guard.c -o ${WORK}/header_guard.o
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(flags STREQUAL "-DOPENSSL_NO_DEPRECATED")
    if(rc EQUAL 0 OR NOT err MATCHES "dazorid32.h needs OpenSSL's DES declarations")
      message(FATAL_ERROR "${flags}: expected the header's own error, got:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${flags}: the header did not compile:\n${err}")
  endif()
endforeach()

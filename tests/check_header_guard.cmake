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

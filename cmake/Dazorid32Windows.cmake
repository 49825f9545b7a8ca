# SPDX-License-Identifier: Apache-2.0
# Windows builds link OpenSSL's shared libcrypto: a caller and the module then
# share one OpenSSL, so a BIGNUM made on one side can be freed on the other.
# DAZORID32_LIBCRYPTO_DLL is that DLL, found in the bin/ folder next to the
# lib/ folder of its import library (OpenSSL's own layout), for the export
# check and the package.
get_filename_component(dazorid32_openssl_libdir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dazorid32_libcrypto_name libcrypto-${OPENSSL_VERSION_MAJOR}-x64.dll)
else()
  set(dazorid32_libcrypto_name libcrypto-${OPENSSL_VERSION_MAJOR}.dll)
endif()
find_file(DAZORID32_LIBCRYPTO_DLL ${dazorid32_libcrypto_name}
    HINTS ${dazorid32_openssl_libdir}/../bin ${dazorid32_openssl_libdir}
    NO_DEFAULT_PATH)
if(NOT DAZORID32_LIBCRYPTO_DLL)
  message(FATAL_ERROR "${dazorid32_libcrypto_name} is not next to ${OPENSSL_CRYPTO_LIBRARY}: "
                      "the Windows build needs OpenSSL's shared libcrypto")
endif()

# The owner-name hash of this platform (platform/recman/owner_hash.h): the source that implements it
# and the library it needs. Included by the record manager and by the tests that build the hash on
# its own.
if(WIN32)
  set(VELTRANO_RECMAN_OWNER_HASH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/owner_hash_windows.cc)
  set(VELTRANO_RECMAN_CRYPTO bcrypt)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set(VELTRANO_RECMAN_OWNER_HASH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/owner_hash_openssl.cc)
  set(VELTRANO_RECMAN_CRYPTO OpenSSL::Crypto)
endif()

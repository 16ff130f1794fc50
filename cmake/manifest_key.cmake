# zumbra_check_manifest_key(<key> <what>), shared by the build and its test (tests/settings):
# stops the configure step unless key is empty or the base64 text of exactly 32 bytes (44
# characters, one "=" of padding, zero padding bits).
function(zumbra_check_manifest_key key what)
    if(key STREQUAL "")
        return()
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]*[AEIMQUYcgkosw048]=$")
        message(FATAL_ERROR "${what} must be the base64 text of a 32-byte Ed25519 public key "
            "(44 characters ending in \"=\"), as printed by\n"
            "  openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | base64\n"
            "not \"${key}\".")
    endif()
endfunction()

// Chooses the field arithmetic mod 2^255 - 19 for the curve code: five 51-bit limbs where the
// compiler has 128-bit products, ten limbs of radix 2^25.5 elsewhere (the 32-bit device), or
// when INSTALLER_FIELD25519_10LIMB asks for it (the tests run the curve code with both).
// Both give identical results.
#pragma once

#if defined(__SIZEOF_INT128__) && !defined(INSTALLER_FIELD25519_10LIMB)
#include "crypto/field25519_5limb.h"
#else
#include "crypto/field25519_10limb.h"
#endif

#ifndef KESTROVIA_PLATFORM_CODE_SIGNING_SETTINGS_H
#define KESTROVIA_PLATFORM_CODE_SIGNING_SETTINGS_H

#include <string>
#include <vector>

// Settings of the build, not of the program (the CMake cache variables
// KESTROVIA_TRUST_STORE and KESTROVIA_ACCEPTED_SIGNERS): an installed program
// takes nothing from its environment that could widen whom it trusts.
namespace platform {

// The PEM file of the CA certificates that program files must chain to.
extern const char* const CodeSigningTrustStore;

// `AcceptedSigners`: the subjects (RFC 2253 form) of the signers whose
// signatures a program file may carry.
const std::vector<std::string>& AcceptedSigners();

}  // namespace platform

#endif

#pragma once
// User-name tokens: the choice of the server's token policy and the
// encryption of the password with the server certificate.
#include "plant/ua/uaTypes.h"

#include <string>
#include <vector>

namespace mivo::ua {

enum class UserTokenType : std::int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };

struct UserTokenPolicy {
    std::string policyId;
    UserTokenType tokenType = UserTokenType::Anonymous;
    std::string securityPolicyUri; // empty: that of the endpoint
};

// The user-name policy to use: an encrypting policy the client supports is
// preferred, one without encryption is taken only when the server offers
// nothing else. Null when the server has no usable user-name policy.
const UserTokenPolicy* chooseUserNamePolicy(const std::vector<UserTokenPolicy>& policies,
                                            const std::string& endpointPolicyUri);

// Whether a token policy encrypts the password, given the endpoint's policy.
bool policyEncrypts(const UserTokenPolicy& p, const std::string& endpointPolicyUri);

// Encrypts the password followed by the server nonce for the policy with the
// public key of the DER certificate. Fills the encryption algorithm's URI.
StatusCode encryptUserPassword(const std::string& policyUri, const std::string& certificateDer,
                               const std::string& password, const std::string& serverNonce,
                               std::string& cipher, std::string& algorithmUri);

// Fills a buffer with random bytes; false when the generator failed.
bool randomBytes(std::string& out, std::size_t n);

} // namespace mivo::ua

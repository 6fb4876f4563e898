/*
 * Chooses the user-name token policy to use and encrypts passwords with OpenSSL. A policy URI is
 * mapped to an RSA padding by the name that follows the standard prefix. rank turns that padding
 * into the preference chooseUserNamePolicy applies, and encryptUserPassword uses the same mapping
 * to set up the padding, cut the plaintext into blocks the key accepts and name the algorithm.
 * randomBytes supplies nonces from OpenSSL's generator.
 */
#include "plant/ua/uaSecurity.h"

#include "plant/ua/uaTransport.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace mivo::ua {

namespace {

constexpr const char* policyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

enum class Padding { None, Pkcs1, OaepSha1, OaepSha256 };

Padding paddingOf(const std::string& policyUri)
{
    const std::string prefix = policyPrefix;
    // A URI without the standard prefix, or with an unknown name after it, maps to None, which
    // rank treats as unusable.
    if (policyUri.compare(0, prefix.size(), prefix) != 0) return Padding::None;
    const std::string name = policyUri.substr(prefix.size());
    if (name == "Basic128Rsa15") return Padding::Pkcs1;
    if (name == "Basic256" || name == "Basic256Sha256" || name == "Aes128_Sha256_RsaOaep") return Padding::OaepSha1;
    if (name == "Aes256_Sha256_RsaPss") return Padding::OaepSha256;
    return Padding::None;
}

// Preference of a policy: higher is better, 0 unusable.
int rank(const UserTokenPolicy& p, const std::string& endpointPolicyUri)
{
    // An empty policy URI falls back to the endpoint's. The None policy ranks 1, so it is used
    // only when no encrypting policy is usable; Basic256 ranks 3, below the other OAEP policies at
    // 4.
    const std::string& uri = p.securityPolicyUri.empty() ? endpointPolicyUri : p.securityPolicyUri;
    if (uri == securityPolicyNone) return 1;
    switch (paddingOf(uri)) {
    case Padding::None: return 0;
    case Padding::Pkcs1: return 2;
    case Padding::OaepSha1: return uri == std::string(policyPrefix) + "Basic256" ? 3 : 4;
    case Padding::OaepSha256: return 4;
    }
    return 0;
}

// Wipes the referenced string when it goes out of scope, so the plaintext password is erased on
// every return path, the early error returns included.
struct Cleanse {
    std::string& s;
    ~Cleanse()
    {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

} // namespace

bool policyEncrypts(const UserTokenPolicy& p, const std::string& endpointPolicyUri)
{
    const std::string& uri = p.securityPolicyUri.empty() ? endpointPolicyUri : p.securityPolicyUri;
    return uri != securityPolicyNone;
}

const UserTokenPolicy* chooseUserNamePolicy(const std::vector<UserTokenPolicy>& policies,
                                            const std::string& endpointPolicyUri)
{
    const UserTokenPolicy* best = nullptr;
    int bestRank = 0;
    for (const auto& p : policies) {
        if (p.tokenType != UserTokenType::UserName) continue;
        const int r = rank(p, endpointPolicyUri);
        // A strict comparison keeps the first policy among equal ranks, and rank-0 policies are
        // never chosen.
        if (r > bestRank) {
            best = &p;
            bestRank = r;
        }
    }
    return best;
}

StatusCode encryptUserPassword(const std::string& policyUri, const std::string& certificateDer,
                               const std::string& password, const std::string& serverNonce, std::string& cipher,
                               std::string& algorithmUri)
{
    const Padding padding = paddingOf(policyUri);
    if (padding == Padding::None) return Status::BadSecurityChecksFailed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())),
                                                     &X509_free);
    if (!cert) return Status::BadCertificateInvalid;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return Status::BadCertificateInvalid;

    // Length (of password and nonce), password, nonce.
    std::string plain;
    Cleanse wipe{plain};
    // The length is written as four little-endian bytes. Example: an 8-byte password and a 32-byte
    // nonce give 40, so the bytes are 40, 0, 0, 0.
    const std::uint32_t len = static_cast<std::uint32_t>(password.size() + serverNonce.size());
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<char>(len >> (8 * i)));
    plain += password;
    plain += serverNonce;

    const std::size_t keyBytes = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    // Per-block padding overhead of RSA: 11 bytes for PKCS #1 v1.5, and 2 + 2 × hash length for
    // OAEP, which is 42 for SHA-1 and 66 for SHA-256. Example: a 2048-bit key has 256 bytes, so an
    // OAEP-SHA1 block carries 214 plaintext bytes.
    std::size_t overhead = 11;
    if (padding == Padding::OaepSha1) overhead = 42;
    if (padding == Padding::OaepSha256) overhead = 66;
    if (keyBytes <= overhead) return Status::BadCertificateInvalid;
    const std::size_t block = keyBytes - overhead;

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                     &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0) return Status::BadInternalError;
    const int pad = padding == Padding::Pkcs1 ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pad) <= 0) return Status::BadInternalError;
    if (padding == Padding::OaepSha256 && (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
                                           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0))
        return Status::BadInternalError;

    cipher.clear();
    // Each block encrypts to one key-sized output, appended in order. Example: 44 plaintext bytes
    // with a 256-byte key and a 214-byte block give one 256-byte cipher.
    for (std::size_t at = 0; at < plain.size(); at += block) {
        const std::size_t n = std::min(block, plain.size() - at);
        std::string out(keyBytes, '\0');
        std::size_t outLen = out.size();
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                             reinterpret_cast<const unsigned char*>(plain.data() + at), n) <= 0)
            return Status::BadInternalError;
        cipher.append(out.data(), outLen);
    }
    switch (padding) {
    case Padding::Pkcs1: algorithmUri = "http://www.w3.org/2001/04/xmlenc#rsa-1_5"; break;
    case Padding::OaepSha256: algorithmUri = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"; break;
    // Both SHA-1 OAEP policies land here; None has already returned at the top.
    default: algorithmUri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep"; break;
    }
    return Status::Good;
}

bool randomBytes(std::string& out, std::size_t n)
{
    out.assign(n, '\0');
    return RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) == 1;
}

} // namespace mivo::ua

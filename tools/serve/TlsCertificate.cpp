// Certificate, key and TLS context of the panel; see TlsCertificate.h.
#include "TlsCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "StateFolder.h"

namespace {

// Makes or finds the certificate and key, and builds the TLS context from them. KeptCertificate
// returns the paths of a kept pair, or has MakePair build one in memory and writes both as private
// files. MakeTlsContext loads any such pair from its paths, and CertificateFingerprint reads the
// certificate again to show its digest. The validity is 315,360,000 seconds, ten years of 365
// days, which fits even a 32-bit long.
constexpr long kValidSeconds = 10L * 365 * 24 * 3600;

// The free function is part of the type, so the unique_ptr needs no function pointer stored or
// passed at construction.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

// Takes the oldest queued error, usually the cause, and clears the rest so that a later message
// does not report it.
std::string OpenSslReason() {
  char text[256] = "";
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text[0] ? text : "no reason given";
}

// Runs write on a memory BIO and returns what it wrote, or an empty text on failure. The data
// belongs to the BIO, so it is copied before BIO_free.
template <typename Write>
std::string Pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio && write(bio)) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return text;
}

// Addresses and DNS names need different entry types, because clients match an IP address in a URL
// against IP entries only. An address is stored as its 4 or 16 raw bytes.
bool AddNames(X509* certificate, const std::vector<std::string>& names) {
  GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
  for (const std::string& name : names) {
    unsigned char address[16];
    GENERAL_NAME* entry = nullptr;
    const bool v4 = inet_pton(AF_INET, name.c_str(), address) == 1;
    if (v4 || inet_pton(AF_INET6, name.c_str(), address) == 1) {
      ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(ip, address, v4 ? 4 : 16);
      entry = GENERAL_NAME_new();
      // set0 hands the string to the entry, and the push hands the entry to the list, so
      // GENERAL_NAMES_free releases everything.
      GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
    } else {
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
      entry = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    sk_GENERAL_NAME_push(list, entry);
  }
  // The extension is added in encoded form, so the list still belongs to this function.
  const bool ok = X509_add1_ext_i2d(certificate, NID_subject_alt_name, list, 0, 0) == 1;
  GENERAL_NAMES_free(list);
  return ok;
}

bool MakePair(const std::vector<std::string>& names, std::string& certText, std::string& keyText,
              std::string& error) {
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  unsigned char serial[16];
  bool ok = key && certificate && RAND_bytes(serial, sizeof serial) == 1;
  if (ok) {
    // Clearing the top bit turns a first byte of 0xff into 0x7f.
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
  }
  X509_NAME* subject = ok ? X509_get_subject_name(certificate.get()) : nullptr;
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. Using the
  // subject as issuer makes the certificate self-signed. Signing comes last because the signature
  // covers all the fields set before it.
  ok = ok && X509_set_version(certificate.get(), 2) &&
       X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) &&
       X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidSeconds) &&
       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("rheo serve"), -1, -1, 0) &&
       X509_set_issuer_name(certificate.get(), subject) &&
       X509_set_pubkey(certificate.get(), key.get()) && AddNames(certificate.get(), names) &&
       X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (ok) {
    certText = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()) == 1; });
    keyText = Pem([&](BIO* bio) {
      // The key is written without a passphrase, so the server can start unattended; its
      // protection is the file's 0600 mode.
      return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    ok = !certText.empty() && !keyText.empty();
  }
  if (!ok) error = "cannot make a self-signed certificate: " + OpenSslReason() + ".";
  return ok;
}

}  // namespace

// The names matter only when a pair is made; an existing pair is returned as it is.
bool KeptCertificate(const std::vector<std::string>& names, std::string& certFile,
                     std::string& keyFile, bool& made, std::string& error) {
  const std::string folder = StateFolder();
  certFile = folder + "/serve-cert.pem";
  keyFile = folder + "/serve-key.pem";
  made = false;
  if (!MakeStateFolder(folder, error)) return false;
  bool certExists = false, keyExists = false;
  const std::string remedy =
      "remove it to have a new certificate made, or give --tls-cert and --tls-key.";
  // Both files are checked before either is written, so one that fails the check is never
  // replaced.
  if (!IsPrivateFile(certFile, certExists, remedy, error) ||
      !IsPrivateFile(keyFile, keyExists, remedy, error))
    return false;
  // If only one of the two exists, a new pair replaces it, since a lone half cannot be used.
  if (certExists && keyExists) return true;
  std::string certText, keyText;
  if (!MakePair(names, certText, keyText, error)) return false;
  // The key first: a certificate is never kept without its key.
  if (!WritePrivateFile(keyFile, keyText, error) || !WritePrivateFile(certFile, certText, error))
    return false;
  made = true;
  return true;
}

// On success the caller owns the context and must free it; on failure it is freed here.
SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile,
                        std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = "cannot set up TLS: " + OpenSslReason() + ".";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A write may finish in part, and its retry may pass the same data at another address, which
  // OpenSSL otherwise rejects.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The file may hold intermediate certificates after the server's own.
  if (SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1) {
    error = "cannot use the certificate '" + certFile + "': " + OpenSslReason() + ".";
  } else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot use the key '" + keyFile + "': " + OpenSslReason() + ".";
  } else if (SSL_CTX_check_private_key(context) != 1) {
    error = "the key '" + keyFile + "' is not the certificate's.";
  } else {
    return context;
  }
  SSL_CTX_free(context);
  return nullptr;
}

// Hashes the first certificate of the file in its DER form, the digest that browsers show. Gives
// an empty text when the file cannot be read or parsed.
std::string CertificateFingerprint(const std::string& certFile) {
  FILE* file = fopen(certFile.c_str(), "re");
  if (file == nullptr) return "";
  Certificate certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
  fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1)
    return "";
  std::string text = "SHA-256 ";
  for (unsigned int n = 0; n < length; ++n) {
    // Two digits, a colon and the NUL; the last byte gets no colon.
    char hex[4];
    snprintf(hex, sizeof hex, n + 1 < length ? "%02X:" : "%02X", digest[n]);
    text += hex;
  }
  return text;
}

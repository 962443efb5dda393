// The panel's TLS off loopback: a context from the certificate and key files given, or from a
// self-signed pair made at the first start and kept, readable by the user only, under
// $XDG_STATE_HOME/rheo/ (~/.local/state/rheo/ without it), so that its fingerprint stays the one
// the user checked in the browser.
#ifndef RHEO_SERVE_TLS_CERTIFICATE_H
#define RHEO_SERVE_TLS_CERTIFICATE_H

#include <openssl/ssl.h>

#include <string>
#include <vector>

// The kept pair's files; made (ECDSA P-256, 10 years, names as subject alternative names: IP
// addresses and DNS names) when absent. made says whether they were made now. False with a
// sentence when they cannot be made, or exist but are not regular files of mode 0600.
bool KeptCertificate(const std::vector<std::string>& names, std::string& certFile,
                     std::string& keyFile, bool& made, std::string& error);

// A server context for the pair; null with a sentence. The caller frees it (SSL_CTX_free).
SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile,
                        std::string& error);

// "SHA-256 AB:CD:..." of the certificate in file; empty when it cannot be read.
std::string CertificateFingerprint(const std::string& certFile);

#endif  // RHEO_SERVE_TLS_CERTIFICATE_H

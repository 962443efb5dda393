// Access token and Host/Origin checks of the panel.
#include "ServeAccess.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>

namespace {

// Makes the access token and judges what a request presents: its token, and the Host and Origin
// that must name this server. RequestToken and CookieToken extract a token as text, and
// TokenMatches compares two of them. OriginNamesServer strips the scheme and leaves the rest to
// HostNamesServer, so both headers obey one rule for name and port. The functions share no state:
// what they need to know of the server comes in as arguments.
bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, name.c_str(), buffer) == 1) return true;
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buffer) == 1;
}

// The sizes are compared first: strncasecmp over a.size() characters alone would take "localhost"
// and "localhostx" for equal.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string MakeAccessToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so each round fills the rest; a failure gives
    // an empty token, which TokenMatches refuses.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return "";
    got += static_cast<size_t>(n);
  }
  std::string token;
  for (unsigned char byte : bytes) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

bool TokenMatches(const std::string& given, const std::string& token) {
  if (token.empty() || given.size() != token.size()) return false;
  // A differing bit stays set here, so the loop needs no early exit.
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

std::string RequestToken(const std::string& query, const std::string& authorization) {
  if (!query.empty()) return query;
  constexpr const char kBearer[] = "Bearer ";
  constexpr size_t kLength = sizeof kBearer - 1;
  if (authorization.size() > kLength && strncasecmp(authorization.c_str(), kBearer, kLength) == 0)
    return authorization.substr(kLength);
  return "";
}

std::string TokenCookieName(int port) { return "rheo_token_" + std::to_string(port); }

std::string CookieToken(const std::string& cookies, const std::string& name) {
  // With "a=1; b=2" and the name "b", the first round ends at the ';', the second skips the space
  // and returns "2".
  for (size_t begin = 0; begin < cookies.size();) {
    size_t end = cookies.find(';', begin);
    if (end == std::string::npos) end = cookies.size();
    size_t first = cookies.find_first_not_of(' ', begin);
    if (first < end && cookies.compare(first, name.size() + 1, name + "=") == 0)
      return cookies.substr(first + name.size() + 1, end - first - name.size() - 1);
    begin = end + 1;
  }
  return "";
}

bool HostNamesServer(const std::string& host, const std::string& listenHost, int port, bool tls) {
  // "[v6]:port", "[v6]", "name:port" or "name".
  size_t nameEnd = host.size();
  if (!host.empty() && host.front() == '[') {
    nameEnd = host.find(']');
    if (nameEnd == std::string::npos) return false;
    ++nameEnd;
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    nameEnd = colon;
  }
  // "[::1]:8080" splits into "[::1]" and ":8080"; a host without a port leaves given empty, which
  // fits only a server on the scheme's default port.
  const std::string name = host.substr(0, nameEnd);
  const std::string given = host.substr(nameEnd);
  const std::string wanted = std::to_string(port);
  const bool portMatches = given.empty() ? port == (tls ? 443 : 80) : given == ":" + wanted;
  if (name.empty() || !portMatches) return false;
  return IsAddressLiteral(name) || SameText(name, "localhost") ||
         (!listenHost.empty() && SameText(name, listenHost));
}

bool OriginNamesServer(const std::string& origin, const std::string& listenHost, int port,
                       bool tls) {
  if (origin.empty()) return true;
  const std::string scheme = tls ? "https://" : "http://";
  if (origin.compare(0, scheme.size(), scheme) != 0) return false;
  return HostNamesServer(origin.substr(scheme.size()), listenHost, port, tls);
}

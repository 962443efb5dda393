// Who may use the panel: the access token printed with its URL, and the Host and Origin headers
// that must name this server, so that another page open in the same browser cannot drive the
// device and a DNS name rebound to the loopback address cannot read it.
#ifndef RHEO_SERVE_SERVE_ACCESS_H
#define RHEO_SERVE_SERVE_ACCESS_H

#include <string>

// 32 hex digits from the kernel's random source; empty when it cannot be read.
std::string MakeAccessToken();

// Whether given equals token, in a time that does not depend on where they differ.
bool TokenMatches(const std::string& given, const std::string& token);

// The name of the cookie that carries the token for the page of the server on port (cookies do
// not tell ports apart).
std::string TokenCookieName(int port);

// The token a Cookie header carries under name; empty when none.
std::string CookieToken(const std::string& cookies, const std::string& name);

// The token of a request: the "token" query parameter, else "Authorization: Bearer TOKEN".
std::string RequestToken(const std::string& query, const std::string& authorization);

// Whether a Host header ("name:port", or "name" alone for the scheme's default port) names this
// server listening on listenHost:port: the port must be the server's, and the name an IP address
// literal, "localhost", or the listen host itself. Any other DNS name may have been rebound to
// this address by someone else's page.
bool HostNamesServer(const std::string& host, const std::string& listenHost, int port, bool tls);

// Whether an Origin header names this server: absent (a script), or this server's scheme and a
// Host that HostNamesServer accepts.
bool OriginNamesServer(const std::string& origin, const std::string& listenHost, int port,
                       bool tls);

#endif  // RHEO_SERVE_SERVE_ACCESS_H

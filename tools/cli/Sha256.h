// SHA-256 of a file's bytes, for the report to say exactly which plan it ran.
#ifndef RHEO_CLI_SHA256_H
#define RHEO_CLI_SHA256_H

#include <string>

// 64 lowercase hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);

#endif  // RHEO_CLI_SHA256_H

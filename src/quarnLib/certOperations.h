// Certificates: the CA certificate files named in a manifest (checked, and encoded
// in Base64 for the containers) and the validity listing of the certificates the
// Ferrow container keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// The folder inside the Ferrow container that holds its certificates.
inline constexpr const char* FerrowCertDir = "/opt/morvane/ferrow/vpnd/";

// A point in time of a certificate (whole seconds, UTC).
using CertTime = std::chrono::sys_seconds;

// The summary of one certificate shown by ExecShowCertOnHost.
struct CertInfo {
  std::string Name;     // "<label> (<file>)"
  std::string File;     // file name inside FerrowCertDir
  std::string Type;     // "Certificate Authority" or "End-Entity Certificate"
  std::string Purpose;  // from CertPurposeTable(), empty for other files
  std::string SubjectCN;
  std::string IssuerCN;
  std::optional<CertTime> NotBefore;  // empty: missing or unreadable
  std::optional<CertTime> NotAfter;   // empty: missing or unreadable
};

// ---- CA certificate files -------------------------------------------------------

// The largest CA certificate file read: a bundle of some hundred certificates fits.
inline constexpr uint64_t MaxCertFileBytes = uint64_t{4} << 20;

// Checks each file of the list (a leading "~" expanded, a relative name taken in
// CertsDir): it must exist, be a regular file of at most MaxCertFileBytes ("<path>
// is not a regular file" otherwise, a named pipe refused without waiting) and hold
// at least one PEM certificate block. An empty list passes. The first failure is
// returned.
Error ValidateCACertFile(const std::vector<std::string>& fileNames);

// The standard Base64 text (padded) of `data`.
std::string Base64Encode(const std::string& data);

// Whether the file holds at least one complete PEM certificate block (BEGIN line
// followed by an END line; the content between them is not decoded).
Error ValidatePemCertFile(const std::string& filePath);

// The files' contents joined (a line feed put between two files when the earlier
// one does not end in one) as one Base64 text.
Result<std::string> EncodeCertsAsBlob(const std::vector<std::string>& fileNames);

// The Base64 texts of every PEM certificate block of every file, in order, joined
// with ","; each block in normalised form (trimmed lines, each ending in "\n").
Result<std::string> EncodeCertsFromMultipleFiles(const std::vector<std::string>& fileNames);

// The Base64 texts of the PEM certificate blocks of one file.
Result<std::vector<std::string>> EncodeCertsFromPemFile(const std::string& filePath);

// ---- Certificates of the Ferrow container ----------------------------------------

// Status of FetchAndPrintCert.
enum CertFetchStatus : int {
  CertShown = 0,
  CertNotFound = 1,
  CertContainerUnavailable = 2,  // container not deployed or not running
  CertFetchFailed = 3,
};

// Prints the validity of the Ferrow container's certificates on the host to the
// console. Returns an error only when the host cannot be reached.
Error ExecShowCertOnHost(const std::string& containerName, bool quiet, ContainerHost host);

// Reads one certificate with openssl inside the container and prints its summary
// (or why it could not be read).
int FetchAndPrintCert(Client& client, const std::string& dockerPrefix, const std::string& containerName,
                      const std::string& label, const std::string& fileName);

// The summary of `openssl x509 -text -noout` output; never fails (unreadable
// parts stay empty).
CertInfo ParseOpenSSLOutput(const std::string& output, const std::string& name, const std::string& fileName);

// The CN of a "Subject:" or "Issuer:" line; empty when it has none.
std::string ParseSubjectCN(const std::string& line);

// A date as openssl prints it ("Mar  5 14:03:09 2026 GMT", also with a zero-padded
// day) or in the form 2026-03-05T14:03:09Z.
Result<CertTime> ParseOpenSSLDate(const std::string& text);

// "Mar 05 14:03:09 2026 GMT" (UTC), or "Unknown" for an unknown date.
std::string FormatDate(const std::optional<CertTime>& t);

// The status word of a certificate ending at `notAfter`, counted from
// GetClock().Now(): "EXPIRED (%d days ago)", "Expiring Soon (%d days remaining)",
// "Valid (%d days remaining)", "Valid (7000+ days remaining)" or "Unknown".
std::string FormatCertStatus(const std::optional<CertTime>& notAfter);

// Prints the summary to the console.
void PrintCertInfo(const CertInfo& info);

}  // namespace quarn::lib

/*
 * Checks and Base64-encodes the CA certificate files named in a manifest, and prints the validity
 * of the certificates inside the Ferrow container on a host. Manifest names pass through
 * resolveCertFile. LineReader then either scans the PEM BEGIN/END lines to validate a file or cuts
 * it into blocks; otherwise the raw contents are joined and encoded. For the container,
 * ExecShowCertOnHost opens one client and calls FetchAndPrintCert for each file. That call runs
 * openssl x509 in the container, and ParseOpenSSLOutput, ParseSubjectCN and ParseOpenSSLDate turn
 * its text into a CertInfo, which PrintCertInfo shows with formatted dates and the days-left
 * status.
 */
#include "quarnLib/certOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <re2/re2.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/user.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::FileLogger;
using logging::MainLogger;

// Markers are compared with whole trimmed lines only, so a marker line with other text on it does
// not count.
constexpr const char* kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndMarker = "-----END CERTIFICATE-----";
// Longest line LineReader accepts; a longer one ends reading with "line too long".
constexpr size_t kMaxLineBytes = 65536;

// The index is the month minus one: monthNumber returns index+1 and FormatDate reads month-1.
const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string toLower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string base64(const std::string& data) {
  if (data.empty()) return "";
  // Sized for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes. For
  // example, 5 bytes give 4*((5+2)/3)=8 characters in a 9-byte buffer, and resizing to the
  // returned 8 drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // A negative return becomes an empty result rather than a huge size.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// A file read line by line: a line feed ends a line, a carriage return before it is
// dropped, and a line may hold at most kMaxLineBytes bytes.
class LineReader {
 public:
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so the descriptor has one owner and is closed once.
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  static Result<std::unique_ptr<LineReader>> Open(const std::string& path) {
    Result<ReadableFile> file = OpenRegularFile(path, MaxCertFileBytes);
    if (!file.ok()) return file.error();
    // The descriptor moves from the ReadableFile into the reader, whose destructor closes it.
    return std::unique_ptr<LineReader>(new LineReader(file->Release(), path));
  }

  // The next line; false at the end of the file or after a read error (see err()).
  bool Next(std::string& line) {
    for (;;) {
      // The search starts at pos_, the first unread byte; lines already returned stay in buf_
      // until the next refill compacts it.
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        // The length is checked both for a found line and, below, for a partial line still lacking
        // a line feed, so buf_ stays near kMaxLineBytes plus one chunk.
        if (nl - pos_ > kMaxLineBytes) return fail(NewError("line too long"));
        line.assign(buf_, pos_, nl - pos_);
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      if (buf_.size() - pos_ > kMaxLineBytes) return fail(NewError("line too long"));
      if (eof_) {
        // Text after the last line feed is returned as a final line; a file ending in a line feed
        // yields no extra empty line.
        if (pos_ >= buf_.size()) return false;
        line.assign(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      // Consumed bytes are dropped before reading, so the buffer holds only the unfinished line.
      buf_.erase(0, pos_);
      pos_ = 0;
      char chunk[32768];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        // A read interrupted by a signal is retried.
        if (errno == EINTR) continue;
        return fail(NewError(Sprintf("read %s: %s", path_, ErrnoText(errno))));
      }
      if (n == 0) eof_ = true;
      // read_ counts every byte read, so a file that grows past the cap after it was opened still
      // fails.
      read_ += static_cast<uint64_t>(n);
      if (read_ > MaxCertFileBytes) {  // the file grew while it was read
        return fail(NewError(Sprintf("%s is larger than %s", path_, SizeLimitText(MaxCertFileBytes))));
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  const Error& err() const { return err_; }

 private:
  LineReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Setting eof_ and emptying the buffer makes every later Next return false at once, while err_
  // keeps the reason.
  bool fail(Error e) {
    err_ = std::move(e);
    eof_ = true;
    buf_.clear();
    pos_ = 0;
    return false;
  }

  int fd_;
  std::string path_;
  std::string buf_;
  // Offset in buf_ of the first byte not yet returned.
  size_t pos_ = 0;
  uint64_t read_ = 0;
  bool eof_ = false;
  Error err_;
};

// The full path of a CA file named in a manifest: a leading "~" (alone or before
// "/" or "\") is the user's home folder, a relative name lies in CertsDir. The file
// must exist; other problems show when it is read.
Result<std::string> resolveCertFile(const std::string& name) {
  std::string path = name;
  if (!name.empty() && name[0] == '~') {
    // Only "~", "~/x" and "~\x" expand; a form like "~name" is refused.
    if (name.size() > 1 && name[1] != '/' && name[1] != '\\') {
      return Errorf("error expanding path %s: %w", name, NewError("cannot expand user-specific home dir"));
    }
    Result<std::string> home = WorkstationHomeDir();
    if (!home.ok()) return Errorf("error expanding path %s: %w", name, home.error());
    // substr(2) skips "~/". "~/" alone has size 2 and becomes the home folder itself, as "~" does.
    path = name.size() > 2 ? (fs::path(*home) / name.substr(2)).string() : *home;
  }
  fs::path p(path);
  if (!p.is_absolute()) p = fs::path(constants::CertsDir()) / p;
  // lexically_normal folds "." and ".." without touching the disk; the loop below strips trailing
  // slashes but keeps a lone "/".
  std::string full = p.lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();

  struct stat st {};
  // Only a missing file is an error here; if stat fails for another reason, the path is still
  // returned and the problem shows when the file is opened.
  if (::stat(full.c_str(), &st) != 0 && errno == ENOENT) {
    return NewError(Sprintf("certificate file does not exist: %s", full));
  }
  return full;
}

bool isBeginLine(const std::string& trimmed) {
  return trimmed == kBeginMarker;
}
bool isEndLine(const std::string& trimmed) {
  return trimmed == kEndMarker;
}

const Error& endWithoutBegin() {
  // Built once, so both scanners return the same error value.
  static const Error e = NewError("found END CERTIFICATE without a matching BEGIN CERTIFICATE");
  return e;
}

// (civil date, time of day) of a certificate time.
struct Civil {
  int year;
  unsigned month, day;
  long hour, minute, second;
};

Civil toCivil(CertTime t) {
  // floor (not truncation) puts a time before the epoch on its own calendar day, with a time of
  // day between 00:00:00 and 23:59:59.
  auto dayPoint = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{dayPoint};
  std::chrono::hh_mm_ss<std::chrono::seconds> tod{t - dayPoint};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(tod.hours().count()),
          static_cast<long>(tod.minutes().count()),
          static_cast<long>(tod.seconds().count())};
}

std::optional<CertTime> fromCivil(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ymd.ok() rejects impossible dates such as Feb 30. The callers pass numbers parsed from digits
  // only, so just the upper limits are tested.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return CertTime{std::chrono::sys_days{ymd}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

// Case-insensitive; returns 1..12, or 0 for an unknown abbreviation, which ParseOpenSSLDate treats
// as unparsable.
int monthNumber(const std::string& abbrev) {
  std::string lower = toLower(abbrev);
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (toLower(kMonths[i]) == lower) return static_cast<int>(i) + 1;
  }
  return 0;
}

// label is shown to the user; file is the name inside FerrowCertDir.
struct CertEntry {
  const char* label;
  const char* file;
};

}  // namespace

// ---- CA certificate files -------------------------------------------------------

std::string Base64Encode(const std::string& data) {
  return base64(data);
}

Error ValidateCACertFile(const std::vector<std::string>& fileNames) {
  if (fileNames.empty()) {
    MainLogger().Debug().Msg("No ca_cert_file provided in manifest, skipping validation");
    return Error();
  }
  MainLogger().Info().Msg("\nValidating CA certificate files provided in manifest");
  // Names are resolved and checked in order, stopping at the first failure. A resolve error is
  // returned as is; a content error is wrapped with the path.
  for (const std::string& name : fileNames) {
    Result<std::string> path = resolveCertFile(name);
    if (!path.ok()) return path.error();
    if (Error err = ValidatePemCertFile(*path)) {
      return Errorf("validation failed for certificate file %s: %w", *path, err);
    }
  }
  MainLogger().Info().Msg("All CA certificate files validated successfully");
  return Error();
}

Error ValidatePemCertFile(const std::string& filePath) {
  auto opened = LineReader::Open(filePath);
  if (!opened.ok()) return Errorf("unable to open file: %w", opened.error());
  LineReader& reader = **opened;
  // inBlock tracks only whether a BEGIN is open; the lines between the markers are not examined.
  bool inBlock = false;
  int complete = 0;
  std::string line;
  while (reader.Next(line)) {
    std::string t = TrimSpace(line);
    if (isBeginLine(t)) {
      inBlock = true;
    } else if (isEndLine(t)) {
      if (!inBlock) return endWithoutBegin();
      inBlock = false;
      // A block counts only when END follows an open BEGIN, so a BEGIN left open at the end of the
      // file adds nothing.
      ++complete;
    }
  }
  if (complete == 0) return NewError("no valid PEM certificates found in file");
  if (reader.err()) return Errorf("error reading file: %w", reader.err());
  return Error();
}

Result<std::string> EncodeCertsAsBlob(const std::vector<std::string>& fileNames) {
  std::string buffer;
  for (const std::string& name : fileNames) {
    Result<std::string> path = resolveCertFile(name);
    if (!path.ok()) return path.error();
    // Contents are joined without parsing, so text outside the PEM blocks is kept in the blob.
    Result<std::string> content = ReadRegularFile(*path, MaxCertFileBytes);
    if (!content.ok()) return Errorf("error reading file %s: %w", *path, content.error());
    // A line feed is added only when the previous file lacks one; for example, "A" then "B\n"
    // gives "A\nB\n".
    if (!buffer.empty() && buffer.back() != '\n') buffer += '\n';
    buffer += *content;
  }
  // An empty list or only empty files give an error instead of an empty Base64 text.
  if (buffer.empty()) return NewError("no certificate content found in provided files");
  return base64(buffer);
}

Result<std::string> EncodeCertsFromMultipleFiles(const std::vector<std::string>& fileNames) {
  std::string joined;
  bool first = true;
  for (const std::string& name : fileNames) {
    Result<std::string> path = resolveCertFile(name);
    if (!path.ok()) return path.error();
    Result<std::vector<std::string>> blocks = EncodeCertsFromPemFile(*path);
    if (!blocks.ok()) return Errorf("error processing file %s: %w", *path, blocks.error());
    for (const std::string& b : *blocks) {
      // The comma goes before each block except the very first across all files; an empty list
      // returns "" with no error.
      if (!first) joined += ',';
      joined += b;
      first = false;
    }
  }
  return joined;
}

Result<std::vector<std::string>> EncodeCertsFromPemFile(const std::string& filePath) {
  auto opened = LineReader::Open(filePath);
  if (!opened.ok()) return Errorf("unable to open file: %w", opened.error());
  LineReader& reader = **opened;
  std::vector<std::string> blocks;
  std::string block;
  bool inBlock = false;
  std::string line;
  while (reader.Next(line)) {
    std::string t = TrimSpace(line);
    if (isBeginLine(t)) {
      // Each kept line is trimmed and ends in "\n", so the same certificate saved with CRLF or
      // indentation encodes to the same Base64.
      block += t + "\n";
      inBlock = true;
    } else if (isEndLine(t)) {
      if (!inBlock) return endWithoutBegin();
      block += t + "\n";
      // Each block, markers included, is encoded on its own.
      blocks.push_back(base64(block));
      block.clear();
      inBlock = false;
    } else if (inBlock) {
      block += t + "\n";
    }
  }
  if (reader.err()) return Errorf("error reading file: %w", reader.err());
  if (blocks.empty()) return NewError("no valid PEM certificates found in file");
  return blocks;
}

// ---- Certificates of the Ferrow container ----------------------------------------

Error ExecShowCertOnHost(const std::string& containerName, bool quiet, ContainerHost host) {
  // host is a copy, so the quiet flag affects only the client opened here.
  host.SSHQuietMode = quiet;
  Result<std::unique_ptr<Client>> opened = NewClient(host);
  if (!opened.ok()) {
    console::Print(Sprintf("Error while connecting to %s\n", host.Address));
    return opened.error();
  }
  std::unique_ptr<Client> client = std::move(*opened);
  console::Print("\n=== VPN Server Certificates Status ===\n");

  const std::string dockerPrefix = GetDockerCommand(host);
  std::vector<CertEntry> certs = {
      {"Server SSL Cert", "vpn.crt"},
      {"Device CA Certificate", "ca.pem"},
      {"API/Kessit Cert", "kessit.crt"},
  };
  // Only a host whose ServerRole is "2" gets the fourth certificate.
  if (host.ServerRole == "2") certs.push_back({"Zovidez Cert", "cascade.crt"});

  for (const CertEntry& c : certs) {
    int status = FetchAndPrintCert(*client, dockerPrefix, containerName, c.label, c.file);
    // A missing or stopped container fails the same way for every file, so the loop stops at the
    // first such result.
    if (status == CertContainerUnavailable) {
      console::Out() << Sprintf("  Ferrow container is not deployed or not running on %s\n", host.Address)
                     << std::flush;
      break;
    }
    console::Print("\n");
  }
  client->Close();
  // Per-certificate failures are printed, not returned, so once connected the result is always
  // empty.
  return Error();
}

int FetchAndPrintCert(Client& client, const std::string& dockerPrefix, const std::string& containerName,
                      const std::string& label, const std::string& fileName) {
  // ShellQuote keeps the container name and the certificate path each as one argument of the
  // command line.
  std::string cmd = Sprintf("%s exec -i %s openssl x509 -text -noout -in %s", dockerPrefix,
                            ShellQuote(containerName), ShellQuote(std::string(FerrowCertDir) + fileName));
  CmdResult r = client.ExecCmdWithResult(cmd);
  if (r.error) {
    FileLogger()
        .Warn()
        .Err(r.error)
        .Str("cert", fileName)
        .Str("output", r.output)
        .Msg("openssl command failed");
    // Container states are checked first; only output that matches none of them is searched for
    // file errors.
    switch (CheckContainerState(r.output)) {
      case ContainerStateNotDeployed:
      case ContainerStateNotRunning:
        return CertContainerUnavailable;
      case ContainerStateDockerDown:
        MainLogger().Error().Err(r.error).Msg(DockerNotRunningMessage);
        return CertFetchFailed;
      case ContainerStateNoPermission:
        MainLogger().Error().Err(r.error).Msg(DockerPermissionMessage);
        return CertFetchFailed;
      default:
        break;
    }
    // Matched case-insensitively, so "No such file or directory" gives CertNotFound.
    std::string lower = toLower(r.output);
    if (Contains(lower, "no such file") || Contains(lower, "cannot open")) {
      console::Print(Sprintf("  %s (%s): Not found in container\n", label, fileName));
      return CertNotFound;
    }
    console::Print(Sprintf("  %s (%s): Error fetching certificate\n", label, fileName));
    return CertFetchFailed;
  }
  CertInfo info = ParseOpenSSLOutput(r.output, Sprintf("%s (%s)", label, fileName), fileName);
  PrintCertInfo(info);
  return CertShown;
}

CertInfo ParseOpenSSLOutput(const std::string& output, const std::string& name, const std::string& fileName) {
  CertInfo info;
  info.Name = name;
  info.File = fileName;
  // Any "CA:TRUE" in the text, as printed for the basic constraints, marks a CA.
  info.Type = Contains(output, "CA:TRUE") ? "Certificate Authority" : "End-Entity Certificate";
  const auto& purposes = CertPurposeTable();
  if (auto it = purposes.find(fileName); it != purposes.end()) info.Purpose = it->second;

  // A bad date is logged to the file log and left empty, so one unreadable field never fails the
  // summary.
  auto readDate = [](const std::string& field, const std::string& value) -> std::optional<CertTime> {
    Result<CertTime> t = ParseOpenSSLDate(value);
    if (t.ok()) return *t;
    FileLogger().Warn().Err(t.error()).Str("field", field).Str("value", value).Msg("failed to parse date");
    return std::nullopt;
  };

  size_t start = 0;
  // The <= scans an empty output once, as a single empty line; the loop ends at the break after
  // the last line.
  while (start <= output.size()) {
    size_t nl = output.find('\n', start);
    std::string line = TrimSpace(
        std::string_view(output).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // rfind at position 0 is a prefix test.
    if (line.rfind("Subject:", 0) == 0) {
      info.SubjectCN = ParseSubjectCN(line);
    } else if (line.rfind("Issuer:", 0) == 0) {
      info.IssuerCN = ParseSubjectCN(line);
    } else if (line.rfind("Not Before:", 0) == 0) {
      // 11 is the length of both "Not Before:" and "Not After :"; the branch for "Not After:"
      // skips 10. Both spellings of Not After are accepted.
      info.NotBefore = readDate("Not Before", TrimSpace(std::string_view(line).substr(11)));
    } else if (line.rfind("Not After :", 0) == 0) {
      info.NotAfter = readDate("Not After", TrimSpace(std::string_view(line).substr(11)));
    } else if (line.rfind("Not After:", 0) == 0) {
      info.NotAfter = readDate("Not After", TrimSpace(std::string_view(line).substr(10)));
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return info;
}

std::string ParseSubjectCN(const std::string& line) {
  // Case-insensitive. The value runs to the first comma, slash or line feed, so "Subject: C = US,
  // CN = host1, O = x" gives "host1", and "/CN=host1/O=x" does too. Static, so it is compiled
  // once.
  static const RE2 pattern(R"((?i)CN\s*=\s*([^,/\n]+))");
  std::string cn;
  if (RE2::PartialMatch(line, pattern, &cn)) return TrimSpace(cn);
  return "";
}

Result<CertTime> ParseOpenSSLDate(const std::string& text) {
  std::string t = TrimSpace(text);
  std::string mon, day, hh, mm, ss, year;
  // The form openssl prints: the day padded with a blank ("Mar  5") or a zero ("Mar 05").
  static const RE2 blankPadded(
      R"(([A-Za-z]{3}) ( [0-9]|[0-9]{2}|[0-9]) ([0-9]{2}):([0-9]{2}):([0-9]{2}) ([0-9]{4}) GMT)");
  // Digits only, so a month such as "13" passes the pattern and is rejected by fromCivil.
  static const RE2 iso(R"(([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z)");
  std::optional<CertTime> parsed;
  // The day may be " 5", "05" or "5"; TrimSpace strips the blank before stoi. FullMatch on the
  // trimmed text allows nothing after GMT or Z.
  if (RE2::FullMatch(t, blankPadded, &mon, &day, &hh, &mm, &ss, &year)) {
    int m = monthNumber(mon);
    if (m > 0) {
      parsed = fromCivil(std::stoi(year), static_cast<unsigned>(m),
                         static_cast<unsigned>(std::stoi(TrimSpace(day))), std::stoi(hh), std::stoi(mm),
                         std::stoi(ss));
    }
  } else {
    std::string mo;
    if (RE2::FullMatch(t, iso, &year, &mo, &day, &hh, &mm, &ss)) {
      parsed = fromCivil(std::stoi(year), static_cast<unsigned>(std::stoi(mo)),
                         static_cast<unsigned>(std::stoi(day)), std::stoi(hh), std::stoi(mm), std::stoi(ss));
    }
  }
  // An unknown month or an impossible date also ends here.
  if (!parsed) return NewError(Sprintf("cannot parse %q as a certificate date", t));
  return *parsed;
}

// The day is always zero-padded, so a parsed "Mar  5" comes back as "Mar 05".
std::string FormatDate(const std::optional<CertTime>& t) {
  if (!t) return "Unknown";
  Civil c = toCivil(*t);
  return Sprintf("%s %02d %02d:%02d:%02d %04d GMT", kMonths[c.month - 1], c.day, c.hour, c.minute, c.second,
                 c.year);
}

std::string FormatCertStatus(const std::optional<CertTime>& notAfter) {
  if (!notAfter) return "Unknown";
  // Both values are seconds since the epoch; now keeps its fraction.
  double now = std::chrono::duration<double>(GetClock().Now().time_since_epoch()).count();
  double end = static_cast<double>(notAfter->time_since_epoch().count());
  double hours = (end - now) / 3600.0;
  // trunc rounds toward zero. 45.5 days left gives 45, but 12 hours past expiry gives trunc(-0.5)
  // = 0, so "Expiring Soon (0 days remaining)"; EXPIRED shows only from a full day past.
  auto days = static_cast<long long>(std::trunc(hours / 24.0));
  if (days < 0) return Sprintf("EXPIRED (%d days ago)", -days);
  if (days < 30) return Sprintf("Expiring Soon (%d days remaining)", days);
  // Beyond 7000 days (about 19 years), a fixed text replaces the count.
  if (days > 7000) return "Valid (7000+ days remaining)";
  return Sprintf("Valid (%d days remaining)", days);
}

void PrintCertInfo(const CertInfo& info) {
  std::ostream& out = console::Out();
  out << Sprintf("  %s:\n", info.Name);
  out << Sprintf("     Type: %s\n", info.Type);
  out << Sprintf("     Purpose: %s\n", info.Purpose);
  // The names come from the container's certificates: shown, not obeyed.
  out << Sprintf("     Subject CN: %s\n", console::EscapeControls(info.SubjectCN, false));
  out << Sprintf("     Issuer CN: %s\n", console::EscapeControls(info.IssuerCN, false));
  out << Sprintf("     Valid: %s → %s\n", FormatDate(info.NotBefore), FormatDate(info.NotAfter));
  out << Sprintf("     Status: %s\n", FormatCertStatus(info.NotAfter));
  out.flush();
}

}  // namespace quarn::lib

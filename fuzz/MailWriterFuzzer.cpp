// The mail writer fed a random message: addresses, subject, body, charset and maybe a file
// attachment, written through an in-memory connection. The written mail must parse back:
// CR LF line ends only, no line that ends the DATA phase, a header block of "Name: value"
// lines and continuations, body lines within 998 bytes, and the body text and the attachment
// bytes decode to what the message held.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mail/MailText.h"
#include "mail/MessageFormat.h"
#include "mail/TNetMessage.h"
#include "mail/TNetMessageClient.h"
#include "mail/Utf8Text.h"
#include "net/NetExceptions.h"
#include "platform/Utf8.h"

using namespace tesk;
using tesk::fuzz::Check;
using tesk::fuzz::TMemoryIOHandler;

namespace {

std::string gDir;

std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      Check(start == text.size(), "the mail does not end with CR LF");
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
}

std::string HeaderValue(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& line = header[i];
    if (line.size() <= name.size() || line[name.size()] != ':' || !SameText(line.substr(0, name.size()), name))
      continue;
    std::string value = line.substr(name.size() + 1);
    for (std::size_t k = i + 1; k < header.size() && (header[k][0] == ' ' || header[k][0] == '\t'); ++k)
      value += header[k];
    return Trim(value);
  }
  return {};
}

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += lines[i] + "\r\n";
  return out;
}

// The text of the body lines [from, to) undone from their transfer encoding.
std::string DecodeText(const std::vector<std::string>& lines, std::size_t from, std::size_t to,
                       const std::string& transfer) {
  const std::string raw = Joined(lines, from, to);
  if (!SameText(transfer, "quoted-printable")) return raw;
  std::string decoded;
  Check(tesk::fuzz::DecodeQuotedPrintable(raw, decoded), "body is not quoted-printable");
  return decoded;
}

// The body as a reader gets it back: each line with CR LF, a NUL (which no mail text may
// hold) as U+FFFD where the text is declared UTF-8, else as '?'.
std::string BodyAsWritten(const TNetMessage& message) {
  bool eightBit = false;
  bool utf8 = true;
  for (const std::string& line : message.Body) {
    eightBit = eightBit || tesk::HasEightBitByte(line);
    utf8 = utf8 && tesk::IsValidUtf8(line);
  }
  const std::string nul = (eightBit && utf8) || SameText(message.CharSet, "UTF-8") ? "\xEF\xBF\xBD" : "?";
  std::string out;
  for (const std::string& line : message.Body) {
    for (char c : line) {
      if (c == '\0') {
        out += nul;
      } else {
        out += c;
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/tesk-fuzz-mail-XXXXXX";
  Check(::mkdtemp(dir) != nullptr, "mkdtemp");
  gDir = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  TNetMessage message;
  message.Date = 1173121389;
  message.MessageId = "<fixed@fuzz.test>";
  try {
    message.From.SetText(provider.ConsumeRandomLengthString(80));
    message.Recipients.ReplaceFromText(provider.ConsumeRandomLengthString(200));
    message.CCList.ReplaceFromText(provider.ConsumeRandomLengthString(80));
  } catch (const ENetEmailParseError&) {
    return 0;
  }
  // TNetSMTP::Send refuses these before anything is written (a line break in an address).
  auto breaks = [](const std::string& address) {
    return address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  };
  if (breaks(message.From.Address)) return 0;
  for (const auto* list : {&message.Recipients, &message.CCList})
    for (const auto& item : *list)
      if (breaks(item.Address)) return 0;
  message.Subject = provider.ConsumeRandomLengthString(200);
  if (provider.ConsumeBool()) message.CharSet = "utf-8";
  const bool attach = provider.ConsumeBool();
  const std::string fileName = attach ? provider.ConsumeRandomLengthString(40) : std::string();
  const std::string fileBytes = attach ? provider.ConsumeRandomLengthString(3000) : std::string();
  message.SetBodyText(provider.ConsumeRemainingBytesAsString());
  if (attach) {
    const std::string path = gDir + "/attachment";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "cannot write the attachment");
    std::fwrite(fileBytes.data(), 1, fileBytes.size(), f);
    std::fclose(f);
    message.Parts.AddAttachment(path).PartFileName = fileName;
  }

  TNetMessageClient client;
  auto handler = std::make_unique<TMemoryIOHandler>("");
  TMemoryIOHandler& peer = *handler;
  client.SetIOHandler(std::move(handler));
  client.WriteMessage(message, false);
  client.Flush();

  const std::vector<std::string> lines = SplitCrLf(peer.Sent);
  std::size_t blank = 0;
  while (blank < lines.size() && !lines[blank].empty()) ++blank;
  Check(blank < lines.size(), "no empty line after the header");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    Check(line.find_first_of("\r\n") == std::string::npos, "a bare CR or LF in line " + tesk::fuzz::Escaped(line));
    Check(line != ".", "a line that ends the DATA phase");
    if (i > blank) Check(line.size() <= 998, "body line longer than 998 bytes");
  }
  const std::vector<std::string> header(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(blank));
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& line = header[i];
    if (i > 0 && (line[0] == ' ' || line[0] == '\t')) continue;
    const auto colon = line.find(':');
    Check(colon != std::string::npos && colon > 0, "header line without a name: " + line);
    for (std::size_t k = 0; k < colon; ++k) {
      const unsigned char c = static_cast<unsigned char>(line[k]);
      Check(c > 32 && c < 127, "bad header name: " + line);
    }
  }

  // Undo the dot-stuffing of the DATA phase (RFC 5321, 4.5.2).
  std::vector<std::string> body;
  for (std::size_t i = blank + 1; i < lines.size(); ++i)
    body.push_back(!lines[i].empty() && lines[i][0] == '.' ? lines[i].substr(1) : lines[i]);

  if (!attach) {
    Check(DecodeText(body, 0, body.size(), HeaderValue(header, "Content-Transfer-Encoding")) == BodyAsWritten(message),
          "body text differs");
    return 0;
  }
  Check(
      HeaderValue(header, "Content-Type").find(std::string("boundary=\"") + kMixedBoundary + "\"") != std::string::npos,
      "no multipart boundary");
  const std::string delimiter = std::string("--") + kMixedBoundary;
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < body.size(); ++i)
    if (body[i] == delimiter || body[i] == delimiter + "--") marks.push_back(i);
  Check(marks.size() == 3 && body[marks[2]] == delimiter + "--", "not one text part and one attachment");

  // The text part: its headers, an empty line, the text, and one empty line before the next
  // delimiter (RFC 2046, 5.1.1: the CR LF before a delimiter belongs to the delimiter).
  std::size_t partBlank = marks[0] + 1;
  while (partBlank < marks[1] && !body[partBlank].empty()) ++partBlank;
  const std::vector<std::string> textHeader(body.begin() + static_cast<std::ptrdiff_t>(marks[0] + 1),
                                            body.begin() + static_cast<std::ptrdiff_t>(partBlank));
  Check(marks[1] >= partBlank + 2 && body[marks[1] - 1].empty(), "text part not closed by an empty line");
  Check(DecodeText(body, partBlank + 1, marks[1] - 1, HeaderValue(textHeader, "Content-Transfer-Encoding")) ==
            BodyAsWritten(message),
        "text part differs");

  std::size_t attachBlank = marks[1] + 1;
  while (attachBlank < marks[2] && !body[attachBlank].empty()) ++attachBlank;
  std::string base64;
  for (std::size_t i = attachBlank + 1; i < marks[2]; ++i) base64 += body[i];
  std::string decoded;
  Check(tesk::fuzz::DecodeBase64(base64, decoded), "attachment is not Base64");
  Check(decoded == fileBytes, "attachment bytes differ");
  return 0;
}

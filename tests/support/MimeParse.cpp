/*
 * Hands a raw message to a Python script in a child process and builds a ParsedMail from what it
 * prints. ParseMime passes each output line through ParseRecordLine to AddRecord, which stores it
 * by tag. Records are read only after the script has exited with status 0, so a failed run throws
 * and gives no partial result.
 */
#include "tests/support/MimeParse.h"

#include <chrono>
#include <stdexcept>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordLine.h"
#include "tests/support/TempDir.h"

namespace tesk::test {

namespace {

constexpr auto kParseDeadline = std::chrono::seconds(20);

void AddRecord(ParsedMail& mail, const RecordLine& record) {
  if (record.tag == "HEADER") {
    // emplace leaves an existing key alone, so a repeated header keeps its first value, while the
    // plain assignments below keep the last.
    mail.headers.emplace(record.Get("name"), record.Get("value"));
    mail.rawHeaders.emplace(record.Get("name"), record.Get("raw"));
  } else if (record.tag == "FROM") {
    mail.from = record.Get("value");
  } else if (record.tag == "TO") {
    mail.to = record.Get("value");
  } else if (record.tag == "SUBJECT") {
    mail.subject = record.Get("value");
  } else if (record.tag == "BODY") {
    mail.bodyText = record.Get("value");
  } else if (record.tag == "ATTACHMENT") {
    mail.attachments.push_back({record.Get("filename"), record.Get("type"), record.Get("bytes")});
  } else if (record.tag == "DEFECT") {
    mail.defects.push_back(record.Get("name"));
  } else {
    throw std::runtime_error("mime_parse.py: unknown record " + record.tag);
  }
}

}  // namespace

ParsedMail ParseMime(const std::string& rawMessage) {
  TempDir dir;
  std::vector<std::string> argv = PythonScriptArgv("tests/support/mime_parse.py");
  argv.push_back(dir.Write("message.eml", rawMessage));
  std::string errorPath = dir.File("stderr.txt");

  // One point in time bounds both the read and the wait, so they share the 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + kParseDeadline;
  ChildProcess process(argv, {}, errorPath);
  process.CloseStdin();
  std::string output;
  bool complete = process.ReadStdoutToEnd(output, deadline);
  int status = process.Wait(deadline);
  if (!complete || status != 0) {
    std::string why = complete ? "exit status " + std::to_string(status) : "timed out";
    throw std::runtime_error("mime_parse.py failed (" + why + "): " + ReadFile(errorPath));
  }

  ParsedMail mail;
  std::size_t start = 0;
  // A record ends at its LF: "A\nB\n" gives the slices [0,1) and [2,3).
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    AddRecord(mail, ParseRecordLine(std::string_view(output).substr(start, end - start)));
  }
  return mail;
}

}  // namespace tesk::test

/*
 * Plays a list of SMTP steps through a Python script and returns the server's replies. The steps
 * become command-line arguments, and the script's output is read to its end before any line is
 * parsed. A timeout or a non-zero exit throws with the script's error output, so replies are
 * returned only from a completed run.
 */
#include "tests/support/SmtpDialogue.h"

#include <chrono>
#include <stdexcept>

#include "tests/support/Base64.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordLine.h"
#include "tests/support/TempDir.h"

namespace tesk::test {

namespace {

// The script bounds each read by ten seconds; this covers a whole dialogue on a loaded machine.
constexpr auto kDialogueDeadline = std::chrono::seconds(60);

}  // namespace

std::string RawStep(const std::string& bytes) { return "RAW:" + Base64(bytes); }

std::vector<std::string> SmtpDialogue(std::uint16_t port, const std::string& caFile,
                                      const std::vector<std::string>& steps) {
  TempDir dir;
  std::vector<std::string> argv = PythonScriptArgv("tests/support/smtp_dialogue.py");
  argv.insert(argv.end(), {"--port", std::to_string(port), "--ca", caFile, "--"});
  argv.insert(argv.end(), steps.begin(), steps.end());
  const std::string errorPath = dir.File("stderr.txt");
  // Reading and waiting share this deadline, so together they get 60 seconds, not 60 each.
  const auto deadline = std::chrono::steady_clock::now() + kDialogueDeadline;
  ChildProcess process(argv, {}, errorPath);
  process.CloseStdin();
  std::string output;
  const bool complete = process.ReadStdoutToEnd(output, deadline);
  const int status = process.Wait(deadline);
  if (!complete || status != 0) {
    throw std::runtime_error("smtp_dialogue.py failed (" +
                             (complete ? "exit status " + std::to_string(status) : std::string("timed out")) +
                             "): " + ReadFile(errorPath));
  }
  std::vector<std::string> replies;
  std::size_t start = 0;
  // Only text ended by a newline counts as a record.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const RecordLine record = ParseRecordLine(std::string_view(output).substr(start, end - start));
    // A CLOSED record becomes the literal word, so it cannot be mistaken for an empty reply.
    replies.push_back(record.tag == "CLOSED" ? "CLOSED" : record.Get("text"));
  }
  return replies;
}

}  // namespace tesk::test

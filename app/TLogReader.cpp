#include "app/TLogReader.h"

#include "app/TLogFile.h"
#include "app/TLogParser.h"

namespace tesk {

void ReadLog(const std::string& path, std::string_view matchText, TRunState& state, TLogSink& sink,
             TLocalTimeFormatter& formatter) {
  TLogFile file(path);
  state.LogSize = file.IsOpen() ? file.Size() : -1;
  sink.ClearMessages();
  state.MatchedMessage.clear();
  if (!file.IsOpen()) {
    sink.LogUnreadable();
    return;
  }
  // An empty file is at its end at once: no line, not even a separator.
  if (state.LogSize == 0) return;
  TLogParser parser(state, matchText, sink, formatter);
  for (;;) {
    const TLogFile::TLine line = file.ReadLine();
    if (line.Status == TLogFile::TStatus::End) return;
    if (line.Status == TLogFile::TStatus::Failed) {
      sink.LogUnreadable();
      return;
    }
    parser.ParseLine(line.Text);
  }
}

}  // namespace tesk

#pragma once

#include <string>
#include <vector>

namespace tesk {

// One numeric server reply of one or more lines (RFC 5321, 4.2): the code, kept both as a
// number and as the text it arrived as, and the text of every line without its code part.
class TNetRFCReply {
 public:
  TNetRFCReply() = default;

  int NumericCode() const { return numericCode_; }
  const std::string& TextCode() const { return textCode_; }
  const std::vector<std::string>& Text() const { return text_; }

  // The two code forms stay in step: a positive number also sets the text form, a
  // non-empty text also sets the number (0 when the text is not a number).
  void SetNumericCode(int code);
  void SetTextCode(const std::string& code);
  void SetText(std::vector<std::string> lines) { text_ = std::move(lines); }

  void Clear();
  // Takes the raw lines of one reply: the code from the first line, the text of each line
  // from its fifth character on.
  void ParseReplyLines(const std::vector<std::string>& lines);

 private:
  int numericCode_ = 0;
  std::string textCode_;
  std::vector<std::string> text_;
};

}  // namespace tesk

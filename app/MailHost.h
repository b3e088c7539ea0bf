#pragma once

#include <string>
#include <string_view>

namespace tesk {

// The SMTP server as the "EmailHost" setting names it: a host name or dotted address,
// optionally followed by ":" and a port that overrides the default (25, or 587 with
// UseAltPort), as submission services on other ports need.
struct MailHost {
  std::string Host;
  int Port = 25;
};

MailHost ParseMailHost(std::string_view text, int defaultPort);

}  // namespace tesk

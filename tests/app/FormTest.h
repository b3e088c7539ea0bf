#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/window/TForm1.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

namespace tesk::test {

// A form over a settings file and a log in a fresh directory, with a host that records the
// boxes it shows; `events` lists status lines, boxes and errors in the order they happened.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tesk::test::UseTimeZone("UTC0");
    host.Events = &events;
  }

  // Writes the settings file (mode 0600 unless given) in the profile format.
  void Settings(const std::string& body, mode_t mode = 0600) {
    dir.Write("TeskSysMessage.INI", body);
    ::chmod(settingsPath.c_str(), mode);
  }
  std::string SettingsText() const { return ReadFile(settingsPath); }

  TForm1& Create(std::vector<std::string> args) {
    form = std::make_unique<TForm1>(host, TCmdLin(std::move(args)), settingsPath);
    form->StatusMemo.OnLinesChange = [this](const TMemoChange& change) {
      if (change.Kind == TMemoChange::TKind::InsertedAtTop) events.push_back("status: " + std::string(change.Text));
    };
    form->FormCreate();
    return *form;
  }

  TempDir dir;
  std::string settingsPath = dir.File("TeskSysMessage.INI");
  std::string logPath = dir.File("messages.log");
  TRecordingHost host;
  std::vector<std::string> events;
  std::unique_ptr<TForm1> form;
};

}  // namespace tesk::test

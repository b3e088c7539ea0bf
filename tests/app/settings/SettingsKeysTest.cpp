// The table of settings keys against what the user reads about them: the manual page and the
// sample settings file name every key, and a save writes the keys in the table's order.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "FormTest.h"
#include "app/common/AppTexts.h"
#include "app/settings/SettingsKeys.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::FormTest;
using tesk::test::ReadFile;
using tesk::test::SourceDir;

namespace {

std::set<std::string> TableKeys() {
  std::set<std::string> keys;
  for (const TSettingKey& key : SettingsKeys()) keys.emplace(key.Name);
  return keys;
}

// The lines of one ".SH NAME" section of a manual page.
std::vector<std::string> ManualSection(const std::string& name) {
  std::istringstream page(ReadFile(SourceDir() + "/packaging/tesk-sysmsg.1"));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH "))
      inside = line == ".SH " + name;
    else if (inside)
      lines.push_back(line);
  }
  return lines;
}

// The bold words of each item's tag: the line after ".TP" (".B Key" or ".BR A \", \" B").
std::set<std::string> ItemTags(const std::vector<std::string>& section) {
  std::set<std::string> tags;
  const std::regex word(R"([^\s"]+|"[^"]*")");
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    const std::string& tag = section[i + 1];
    if (!tag.starts_with(".B ") && !tag.starts_with(".BR ") && !tag.starts_with(".BI ")) continue;
    auto it = std::sregex_iterator(tag.begin(), tag.end(), word);
    for (++it; it != std::sregex_iterator(); ++it) {
      std::string w = it->str();
      if (w.front() == '"') continue;  // the separators between the words
      std::string plain;
      for (std::size_t j = 0; j < w.size(); ++j)
        if (w[j] != '\\') plain += w[j];  // "\-\-help" is "--help"
      tags.insert(plain);
    }
  }
  return tags;
}

TEST(SettingsKeys, ManualPageDescribesExactlyTheKeys) { EXPECT_EQ(ItemTags(ManualSection("SETTINGS")), TableKeys()); }

TEST(SettingsKeys, SampleFileShowsEveryKey) {
  const std::string sample = ReadFile(SourceDir() + "/examples/TeskSysMessage.INI.sample");
  for (const std::string& key : TableKeys()) {
    // A line of its own, set or commented out.
    const std::regex line("(^|\\n);? ?" + key + "=");
    EXPECT_TRUE(std::regex_search(sample, line)) << key;
  }
}

TEST(ProgramOptions, UsageTextAndManualPageListTheSameOptions) {
  std::set<std::string> usage;
  const std::string text = UsageText();
  const std::regex option(R"((^|\n)  (-S, /S|--[a-z-]+(=PATH)?))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    const std::string listed = (*it)[2];
    usage.insert(listed == "-S, /S" ? "-S" : listed == "--settings=PATH" ? "--settings=" : listed);
  }
  std::set<std::string> manual = ItemTags(ManualSection("OPTIONS"));
  manual.erase("PATH");  // the argument of --settings=
  EXPECT_EQ(usage, manual);
}

// A first save writes the keys a save writes, in their order, and none of those only the user
// writes.
TEST_F(FormTest, FirstSaveWritesTheSavedKeysInOrder) {
  dir.Write("messages.log", "");
  Create({logPath});
  ASSERT_TRUE(form->TryClose());
  EXPECT_EQ(SettingsText(),
            "[Settings]\nLogFile=" + logPath +
                "\nEmailFrom=\nEmailTo=\nSMSTo=\nSMSTo2=\nEmailSubj=\nEmailHost=\nAutosend=0\nLastMessageTime=0\n"
                "MinPri=0\nMinPriSMS=0\nMinPriStay=0\nExtCommand=\nMatchText=\nAwayFile=\nRunExtProg=0\n");
}

}  // namespace
